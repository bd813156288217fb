// The series' arithmetic floor beside the engine, in one run: a program of
// its own (it calls the library only for the parameters it chose and for
// the engine's timings) that does just the arithmetic the series cannot
// do without, at the engine's p, h, w and n for the same call:
//   - per source: its interval and phase, a 4-lane polynomial sine and
//     cosine, the first block of odd harmonics by complex products, the
//     further blocks by the two-term step Z_{b+1} = 2 cos(8 phi) Z_b - Z_{b-1}
//     (the cheapest way to them), p complex multiply-adds into its
//     interval's aligned row, and its weight added to the interval's (E);
//   - per interval: its combined rows from its 2n + 1 neighbours;
//   - per target: the same harmonics and a dot with its combined row (E),
//     with a row already multiplied by G's factors (G);
// streaming once through q, x, y, E and G.
// Beside it, the floor preceded by the pass over q, x and y that any call
// makes before it can choose (their extremes and finiteness), which the
// floor leaves out: the two in turn, as a call takes them.
// It prints ns per point (N + M points) of the floor and of the whole
// erfcsum::Sum call (1 thread, N = M, points uniform on [0, 100], tol
// 1e-10, method auto) and their ratio, for N = M = 1e5, 3e5 and 1e6, for E
// alone, E and G, and G alone; each figure is the least of repetitions
// taken in turn, floor then engine. The largest difference between the
// two results (per unit of sum|q|) shows the floor sums the same thing.
//
//   taskset -c 2 build/bench/floor_bench [--sizes 1e5,3e5,1e6] [--modes e,eg,g]
#include <immintrin.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <erfcsum/erfcsum.hpp>

#define FLOOR_AVX2 __attribute__((target("avx2,fma")))

namespace {

typedef __m256d V;
const double kPi = 3.14159265358979323846;

// Memory aligned to a cache line, for the tables.
struct Aligned {
  double* v = nullptr;
  explicit Aligned(std::size_t count) {
    const std::size_t bytes = (count * sizeof(double) + 63) / 64 * 64;
    v = static_cast<double*>(std::aligned_alloc(64, bytes > 0 ? bytes : 64));
  }
  ~Aligned() { std::free(v); }
  Aligned(const Aligned&) = delete;
  Aligned& operator=(const Aligned&) = delete;
};

FLOOR_AVX2 inline V B(double a) { return _mm256_set1_pd(a); }
FLOOR_AVX2 inline V Pair(V r2, double a, double b) { return _mm256_fmadd_pd(r2, B(b), B(a)); }

// sin and cos of |r| <= pi/4: Taylor to r^17 and r^16, in Estrin's order.
FLOOR_AVX2 inline void SinCos(V r, V* s, V* c) {
  const V r2 = _mm256_mul_pd(r, r), r4 = _mm256_mul_pd(r2, r2), r8 = _mm256_mul_pd(r4, r4);
  const V sa = Pair(r2, -1 / 6.0, 1 / 120.0), sb = Pair(r2, -1 / 5040.0, 1 / 362880.0);
  const V sc = Pair(r2, -1 / 39916800.0, 1 / 6227020800.0), sd = Pair(r2, -1 / 1307674368000.0, 1 / 355687428096000.0);
  const V sp = _mm256_fmadd_pd(r8, _mm256_fmadd_pd(r4, sd, sc), _mm256_fmadd_pd(r4, sb, sa));
  *s = _mm256_fmadd_pd(_mm256_mul_pd(r, r2), sp, r);
  const V ca = Pair(r2, -1 / 2.0, 1 / 24.0), cb = Pair(r2, -1 / 720.0, 1 / 40320.0);
  const V cc = Pair(r2, -1 / 3628800.0, 1 / 479001600.0), cd = Pair(r2, -1 / 87178291200.0, 1 / 20922789888000.0);
  const V cp = _mm256_fmadd_pd(r8, _mm256_fmadd_pd(r4, cd, cc), _mm256_fmadd_pd(r4, cb, ca));
  *c = _mm256_fmadd_pd(r2, cp, B(1.0));
}

FLOOR_AVX2 inline void Transpose4(V& a, V& b, V& c, V& d) {
  const V t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
  const V t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
  a = _mm256_permute2f128_pd(t0, t2, 0x20), b = _mm256_permute2f128_pd(t1, t3, 0x20);
  c = _mm256_permute2f128_pd(t0, t2, 0x31), d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// Four points, one a lane: their intervals, phases about the intervals'
// centres, and then, one point a vector, the first blocks
// [e^{i phi}, e^{3i phi}, e^{5i phi}, e^{7i phi}] (re[j], im[j]) and
// 2 cos(8 phi) (c8[j]).
// Points whose first blocks are formed before any is used: their stores
// are long done when the blocks are read back.
constexpr int kChunk = 64;

struct Firsts {
  alignas(32) double re[kChunk][4], im[kChunk][4];
  alignas(32) double c8[kChunk];
  alignas(32) int key[kChunk];
};

// Points [i, i + 4) of the chunk.
FLOOR_AVX2 inline void FirstBlocks(const double* v, double w, double inv_w, double two_h, Firsts* f, int i) {
  const V x = _mm256_loadu_pd(v);
  const V k = _mm256_floor_pd(_mm256_mul_pd(x, B(inv_w)));
  const V phi = _mm256_mul_pd(B(two_h), _mm256_sub_pd(_mm256_fnmadd_pd(k, B(w), x), B(0.5 * w)));
  _mm_store_si128(reinterpret_cast<__m128i*>(f->key + i), _mm256_cvttpd_epi32(k));
  V c1, s1;
  SinCos(phi, &s1, &c1);
  // z2 = z1^2, z3 = z2 z1, z4 = z2^2, then z5 = z4 z1 and z7 = z4 z3 side by side.
  const V c2 = _mm256_fmsub_pd(c1, c1, _mm256_mul_pd(s1, s1)), s2 = _mm256_mul_pd(_mm256_add_pd(s1, s1), c1);
  V c3 = _mm256_fmsub_pd(c2, c1, _mm256_mul_pd(s2, s1)), s3 = _mm256_fmadd_pd(s2, c1, _mm256_mul_pd(c2, s1));
  const V c4 = _mm256_fmsub_pd(c2, c2, _mm256_mul_pd(s2, s2)), s4 = _mm256_mul_pd(_mm256_add_pd(s2, s2), c2);
  V c5 = _mm256_fmsub_pd(c4, c1, _mm256_mul_pd(s4, s1)), s5 = _mm256_fmadd_pd(s4, c1, _mm256_mul_pd(c4, s1));
  V c7 = _mm256_fmsub_pd(c4, c3, _mm256_mul_pd(s4, s3)), s7 = _mm256_fmadd_pd(s4, c3, _mm256_mul_pd(c4, s3));
  // 2 cos(8 phi) = 2 (2 cos^2(4 phi) - 1).
  const V c8 = _mm256_fmsub_pd(_mm256_mul_pd(B(4.0), c4), c4, B(2.0));
  _mm256_store_pd(f->c8 + i, c8);
  Transpose4(c1, c3, c5, c7);
  Transpose4(s1, s3, s5, s7);
  _mm256_store_pd(f->re[i], c1), _mm256_store_pd(f->re[i + 1], c3);
  _mm256_store_pd(f->re[i + 2], c5), _mm256_store_pd(f->re[i + 3], c7);
  _mm256_store_pd(f->im[i], s1), _mm256_store_pd(f->im[i + 1], s3);
  _mm256_store_pd(f->im[i + 2], s5), _mm256_store_pd(f->im[i + 3], s7);
}

// The next block from the two before it; Z_{-1} is Z_0 reversed and
// conjugated.
FLOOR_AVX2 inline void Second(V c8, V zr, V zi, V* r, V* i) {
  *r = _mm256_fmsub_pd(c8, zr, _mm256_permute4x64_pd(zr, 0x1b));
  *i = _mm256_fmadd_pd(c8, zi, _mm256_permute4x64_pd(zi, 0x1b));
}

struct Params {
  int p = 0, n = 0;
  double h = 0, w = 0;
};

// The floor's tables and coefficients for one set of parameters and intervals [0, K).
struct Floor {
  int nb, len, n, K;
  double h, w, inv_w, two_h;
  bool want_e, want_g;
  Aligned te, tg, shifts;  // combined rows (E's and G's), offsets' phases
  std::vector<double> Q, QP, aE, gf;
  // The first blocks' buffer and the moment rows, each at one of 4 places
  // 1 KiB apart: how their addresses fall beside each other's and the
  // points' moves the floor by up to 20% from one process to the next, and
  // the floor is the least of them.
  Aligned firsts, rows_block;
  int place = 0;  // 0 to 15
  Firsts& F() { return *reinterpret_cast<Firsts*>(reinterpret_cast<char*>(firsts.v) + 1024 * (place % 4)); }
  double* Rows() { return rows_block.v + 128 * (place / 4); }

  Floor(const Params& p, double top, bool e, bool g)
      : nb(p.p / 4), len(2 * p.p), n(p.n), K(static_cast<int>(std::floor(top / p.w)) + 1), h(p.h), w(p.w),
        inv_w(1 / p.w), two_h(2 * p.h), want_e(e), want_g(g), te(static_cast<std::size_t>(K) * len),
        tg(static_cast<std::size_t>(K) * len), shifts(static_cast<std::size_t>(2 * n + 1) * len),
        Q(K), QP(K), aE(4 * nb), gf(4 * nb), firsts((sizeof(Firsts) + 4096) / sizeof(double)),
        rows_block(static_cast<std::size_t>(K) * len + 512) {
    for (int b = 0; b < nb; ++b)
      for (int l = 0; l < 4; ++l) {
        const double t = 8 * b + 2 * l + 1;
        aE[4 * b + l] = 4 / kPi * std::exp(-t * t * h * h) / t;
        gf[4 * b + l] = h * std::sqrt(kPi) * t;
        for (int d = -n; d <= n; ++d) {
          shifts.v[(d + n) * len + 8 * b + l] = std::cos(t * two_h * d * w);
          shifts.v[(d + n) * len + 8 * b + 4 + l] = std::sin(t * two_h * d * w);
        }
      }
  }

  template <int NB, bool E>
  FLOOR_AVX2 void Sources(std::int64_t N, const double* q, const double* x) {
    double* R = Rows();
    std::memset(R, 0, sizeof(double) * K * len);
    std::fill(Q.begin(), Q.end(), 0.0);
    Firsts& f = F();
    for (std::int64_t c = 0; c < N; c += kChunk) {
      const int m = static_cast<int>(std::min<std::int64_t>(kChunk, N - c));
      for (int i = 0; i < m; i += 4) FirstBlocks(x + c + i, w, inv_w, two_h, &f, i);
      for (int j = 0; j < m; ++j) {
        double* row = R + static_cast<std::ptrdiff_t>(f.key[j]) * len;
        const V qv = _mm256_broadcast_sd(q + c + j);
        V zr[NB], zi[NB];
        zr[0] = _mm256_load_pd(f.re[j]), zi[0] = _mm256_load_pd(f.im[j]);
        const V c8 = _mm256_broadcast_sd(f.c8 + j);
        if (NB > 1) Second(c8, zr[0], zi[0], &zr[1], &zi[1]);
        for (int b = 2; b < NB; ++b)
          zr[b] = _mm256_fmsub_pd(c8, zr[b - 1], zr[b - 2]), zi[b] = _mm256_fmsub_pd(c8, zi[b - 1], zi[b - 2]);
        for (int b = 0; b < NB; ++b) {
          _mm256_store_pd(row + 8 * b, _mm256_fmadd_pd(qv, zr[b], _mm256_load_pd(row + 8 * b)));
          _mm256_store_pd(row + 8 * b + 4, _mm256_fmadd_pd(qv, zi[b], _mm256_load_pd(row + 8 * b + 4)));
        }
        if (E) Q[f.key[j]] += q[c + j];
      }
    }
  }

  FLOOR_AVX2 void Combine() {
    for (int k = 0; k < K; ++k) {
      double* t = te.v + static_cast<std::ptrdiff_t>(k) * len;
      double* g = tg.v + static_cast<std::ptrdiff_t>(k) * len;
      for (int b = 0; b < nb; ++b) {
        V ur = _mm256_setzero_pd(), ui = ur;
        for (int d = -n; d <= n; ++d) {
          if (k + d < 0 || k + d >= K) continue;
          const double* r = Rows() + static_cast<std::ptrdiff_t>(k + d) * len + 8 * b;
          const double* s = shifts.v + (d + n) * len + 8 * b;
          const V br = _mm256_load_pd(r), bi = _mm256_load_pd(r + 4);
          const V pr = _mm256_load_pd(s), pi = _mm256_load_pd(s + 4);
          ur = _mm256_fmadd_pd(pr, br, _mm256_fnmadd_pd(pi, bi, ur));
          ui = _mm256_fmadd_pd(pr, bi, _mm256_fmadd_pd(pi, br, ui));
        }
        // aE times the conjugate, and G's row its factors times that.
        const V a = _mm256_loadu_pd(&aE[4 * b]);
        const V tr = _mm256_mul_pd(a, ur), ti = _mm256_mul_pd(_mm256_sub_pd(_mm256_setzero_pd(), a), ui);
        _mm256_store_pd(t + 8 * b, tr), _mm256_store_pd(t + 8 * b + 4, ti);
        const V f = _mm256_loadu_pd(&gf[4 * b]);
        _mm256_store_pd(g + 8 * b, _mm256_mul_pd(f, tr)), _mm256_store_pd(g + 8 * b + 4, _mm256_mul_pd(f, ti));
      }
    }
    if (!want_e) return;
    // Each interval's weights within n once, and those right of that twice.
    std::vector<double> before(K + 1, 0.0);
    for (int k = 0; k < K; ++k) before[k + 1] = before[k] + Q[k];
    for (int k = 0; k < K; ++k) {
      const int a = std::max(0, k - n), b = std::min(K, k + n + 1);
      QP[k] = 2 * before[K] - before[a] - before[b];
    }
  }

  FLOOR_AVX2 static inline V Sum4(V a0, V a1, V a2, V a3) {
    const V h01 = _mm256_hadd_pd(a0, a1), h23 = _mm256_hadd_pd(a2, a3);
    return _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20), _mm256_permute2f128_pd(h01, h23, 0x31));
  }

  template <int NB, bool E, bool G>
  FLOOR_AVX2 void Targets(std::int64_t M, const double* y, double* Eo, double* Go) {
    Firsts& f = F();
    for (std::int64_t c = 0; c < M; c += kChunk) {
      const int m = static_cast<int>(std::min<std::int64_t>(kChunk, M - c));
      for (int i = 0; i < m; i += 4) FirstBlocks(y + c + i, w, inv_w, two_h, &f, i);
      for (int i = 0; i < m; i += 4) {
      V se[4], sg[4];
      for (int j = 0; j < 4; ++j) {
        const int key = f.key[i + j];
        const double* t = te.v + static_cast<std::ptrdiff_t>(key) * len;
        const double* g = tg.v + static_cast<std::ptrdiff_t>(key) * len;
        V zr[NB], zi[NB];
        zr[0] = _mm256_load_pd(f.re[i + j]), zi[0] = _mm256_load_pd(f.im[i + j]);
        const V c8 = _mm256_broadcast_sd(f.c8 + i + j);
        if (NB > 1) Second(c8, zr[0], zi[0], &zr[1], &zi[1]);
        for (int b = 2; b < NB; ++b)
          zr[b] = _mm256_fmsub_pd(c8, zr[b - 1], zr[b - 2]), zi[b] = _mm256_fmsub_pd(c8, zi[b - 1], zi[b - 2]);
        // Im(z T) = zr Ti + zi Tr; Re(z T) = zr Tr - zi Ti.
        V ae = _mm256_setzero_pd(), be = ae, ag = ae, bg = ae;
        for (int b = 0; b < NB; ++b) {
          if (E) {
            ae = _mm256_fmadd_pd(zr[b], _mm256_load_pd(t + 8 * b + 4), ae);
            be = _mm256_fmadd_pd(zi[b], _mm256_load_pd(t + 8 * b), be);
          }
          if (G) {
            ag = _mm256_fmadd_pd(zr[b], _mm256_load_pd(g + 8 * b), ag);
            bg = _mm256_fnmadd_pd(zi[b], _mm256_load_pd(g + 8 * b + 4), bg);
          }
        }
        se[j] = _mm256_add_pd(ae, be), sg[j] = _mm256_add_pd(ag, bg);
      }
      const int* k = f.key + i;
      if (E) {
        const V qp = _mm256_set_pd(QP[k[3]], QP[k[2]], QP[k[1]], QP[k[0]]);
        _mm256_storeu_pd(Eo + c + i, _mm256_sub_pd(qp, Sum4(se[0], se[1], se[2], se[3])));
      }
      if (G) _mm256_storeu_pd(Go + c + i, Sum4(sg[0], sg[1], sg[2], sg[3]));
      }
    }
  }

  template <int NB>
  void RunOf(std::int64_t N, const double* q, const double* x, std::int64_t M, const double* y, double* E,
             double* G, double* seconds) {
    const auto t0 = std::chrono::steady_clock::now();
    if (want_e) Sources<NB, true>(N, q, x);
    else Sources<NB, false>(N, q, x);
    const auto t1 = std::chrono::steady_clock::now();
    Combine();
    const auto t2 = std::chrono::steady_clock::now();
    if (want_e && want_g) Targets<NB, true, true>(M, y, E, G);
    else if (want_e) Targets<NB, true, false>(M, y, E, G);
    else Targets<NB, false, true>(M, y, E, G);
    const auto t3 = std::chrono::steady_clock::now();
    seconds[0] = std::chrono::duration<double>(t1 - t0).count();
    seconds[1] = std::chrono::duration<double>(t2 - t1).count();
    seconds[2] = std::chrono::duration<double>(t3 - t2).count();
  }

  // Seconds of the sources, the combined rows and the targets.
  void Run(std::int64_t N, const double* q, const double* x, std::int64_t M, const double* y, double* E,
           double* G, double* seconds) {
    switch (nb) {
      case 1: return RunOf<1>(N, q, x, M, y, E, G, seconds);
      case 2: return RunOf<2>(N, q, x, M, y, E, G, seconds);
      case 3: return RunOf<3>(N, q, x, M, y, E, G, seconds);
      case 4: return RunOf<4>(N, q, x, M, y, E, G, seconds);
      case 5: return RunOf<5>(N, q, x, M, y, E, G, seconds);
      case 6: return RunOf<6>(N, q, x, M, y, E, G, seconds);
      case 7: return RunOf<7>(N, q, x, M, y, E, G, seconds);
      default: return RunOf<8>(N, q, x, M, y, E, G, seconds);
    }
  }
};

// What any call must do before it can choose its parameters, and which
// the floor above leaves out: one pass over q, x and y for their extremes
// and their finiteness (the bits of v - v, 0 for finite v, or-ed), in four
// chains, at the pace of the loads.
FLOOR_AVX2 bool CheckOf(std::int64_t count, const double* v, double* lo, double* hi) {
  V l[4], h[4];
  __m256i z[4];
  for (int k = 0; k < 4; ++k) l[k] = B(*lo), h[k] = B(*hi), z[k] = _mm256_setzero_si256();
  std::int64_t i = 0;
  for (; i + 16 <= count; i += 16)
    for (int k = 0; k < 4; ++k) {
      const V a = _mm256_loadu_pd(v + i + 4 * k);
      l[k] = _mm256_min_pd(l[k], a), h[k] = _mm256_max_pd(h[k], a);
      z[k] = _mm256_or_si256(z[k], _mm256_castpd_si256(_mm256_sub_pd(a, a)));
    }
  alignas(32) double ls[16], hs[16];
  for (int k = 0; k < 4; ++k) _mm256_store_pd(ls + 4 * k, l[k]), _mm256_store_pd(hs + 4 * k, h[k]);
  const __m256i zs = _mm256_or_si256(_mm256_or_si256(z[0], z[1]), _mm256_or_si256(z[2], z[3]));
  bool finite = _mm256_testz_si256(zs, zs) != 0;
  for (int k = 0; k < 16; ++k) *lo = std::min(*lo, ls[k]), *hi = std::max(*hi, hs[k]);
  for (; i < count; ++i) *lo = std::min(*lo, v[i]), *hi = std::max(*hi, v[i]), finite = finite && v[i] - v[i] == 0;
  return finite;
}

bool Check(std::int64_t N, const double* q, const double* x, std::int64_t M, const double* y) {
  double lo = INFINITY, hi = -INFINITY, ql = INFINITY, qh = -INFINITY;
  const bool ok = CheckOf(N, q, &ql, &qh) && CheckOf(N, x, &lo, &hi) && CheckOf(M, y, &lo, &hi);
  return ok && hi - lo < 1e300 && qh - ql < 1e300;
}

struct Mode {
  const char* name;
  bool e, g;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

std::vector<std::string> Split(const char* s) {
  std::vector<std::string> out;
  std::string cur;
  for (const char* c = s; *c; ++c) {
    if (*c == ',') out.push_back(cur), cur.clear();
    else cur += *c;
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) {
    std::printf("floor_bench needs AVX2 and FMA\n");
    return 0;
  }
  std::vector<double> sizes = {1e5, 3e5, 1e6};
  std::vector<Mode> modes = {{"E", true, false}, {"E and G", true, true}, {"G", false, true}};
  for (int a = 1; a + 1 < argc; a += 2) {
    if (!std::strcmp(argv[a], "--sizes")) {
      sizes.clear();
      for (const std::string& s : Split(argv[a + 1])) sizes.push_back(std::atof(s.c_str()));
    } else if (!std::strcmp(argv[a], "--modes")) {
      std::vector<Mode> keep;
      for (const std::string& s : Split(argv[a + 1]))
        for (const Mode& m : modes)
          if ((s == "e" && m.e && !m.g) || (s == "eg" && m.e && m.g) || (s == "g" && !m.e && m.g)) keep.push_back(m);
      modes = keep;
    }
  }
  const double top = 100;
  std::printf("ns per point (N + M points), 1 thread, uniform on [0, %g], tol 1e-10; least of repetitions\n\n", top);
  std::printf("| sums | N = M | p | h | w | n | floor | sources, rows, targets | check, floor | engine |"
              " engine/floor | engine/(check, floor) | diff |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (double size : sizes) {
    const std::int64_t N = static_cast<std::int64_t>(size) / 4 * 4, M = N;
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(0, top);
    std::normal_distribution<double> g(0, 1);
    std::vector<double> x(N), y(M), q(N);
    for (std::int64_t i = 0; i < N; ++i) x[i] = u(rng), q[i] = g(rng);
    for (double& v : y) v = u(rng);
    double weight = 0;
    for (double v : q) weight += std::fabs(v);
    std::vector<double> Ef(M), Gf(M), Ee(M), Ge(M);
    for (const Mode& m : modes) {
      erfcsum::Options o;
      o.tol = 1e-10, o.threads = 1, o.gauss = m.g, o.erfc = m.e;
      const erfcsum::Info info = erfcsum::Sum(q.data(), 1, x.data(), N, y.data(), M, o, Ee.data(), Ge.data());
      if (info.method != erfcsum::Method::kSeries) {
        std::printf("| %s | %.0e | the engine ran %s |\n", m.name, size, erfcsum::MethodName(info.method));
        continue;
      }
      Params p;
      p.p = info.p, p.h = info.h, p.w = info.w, p.n = info.n;
      Floor fl(p, top, m.e, m.g);
      double best_floor = INFINITY, best_engine = INFINITY, best_check = INFINITY, part[3] = {0, 0, 0};
      const int reps = std::max(16, static_cast<int>(1e7 / static_cast<double>(N)));
      for (int r = 0; r < reps; ++r) {
        fl.place = r % 16;
        double s[3];
        double t = Now();
        erfcsum::Sum(q.data(), 1, x.data(), N, y.data(), M, o, Ee.data(), Ge.data());
        best_engine = std::min(best_engine, Now() - t);
        t = Now();
        fl.Run(N, q.data(), x.data(), M, y.data(), Ef.data(), Gf.data(), s);
        t = Now() - t;
        if (t < best_floor) best_floor = t, std::copy(s, s + 3, part);
        // The check and then the floor, as a call would take them.
        t = Now();
        if (!Check(N, q.data(), x.data(), M, y.data())) return 1;
        fl.Run(N, q.data(), x.data(), M, y.data(), Ef.data(), Gf.data(), s);
        best_check = std::min(best_check, Now() - t);
      }
      double diff = 0;
      for (std::int64_t j = 0; j < M; ++j) {
        if (m.e) diff = std::max(diff, std::fabs(Ef[j] - Ee[j]));
        if (m.g) diff = std::max(diff, std::fabs(Gf[j] - Ge[j]));
      }
      const double per = 1e9 / static_cast<double>(N + M);
      std::printf("| %s | %.0e | %d | %.4g | %.4g | %d | %.2f | %.2f, %.3f, %.2f | %.2f | %.2f | %.2f | %.2f | %.1e |\n",
                  m.name, size, p.p, p.h, p.w, p.n, best_floor * per, part[0] * per, part[1] * per, part[2] * per,
                  best_check * per, best_engine * per, best_engine / best_floor,
                  best_engine / best_check, diff / weight);
      std::fflush(stdout);
    }
  }
}
