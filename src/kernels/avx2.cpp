#include "kernels/kernels.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && \
    !defined(ERFCSUM_NO_SIMD)

#include <immintrin.h>

#include <cmath>

#include "grid/grid.h"
#include "util/prefetch.h"

// Only these functions use AVX2 and FMA, and only after the processor has
// been asked; every other function of the program keeps the base target.
#define ERFCSUM_AVX2 __attribute__((target("avx2,fma")))

namespace erfcsum {
namespace kernels {
namespace {

typedef __m256d V;

ERFCSUM_AVX2 inline V Set(double a) { return _mm256_set1_pd(a); }

// sin and cos of |r| <= pi/4 (a little beyond costs nothing): their Taylor
// polynomials to r^17 and r^16, whose remainders stay below 1e-17, in
// Estrin's order to keep the chains short.
ERFCSUM_AVX2 inline void SinCos(V r, V& s, V& c) {
  const V r2 = _mm256_mul_pd(r, r), r4 = _mm256_mul_pd(r2, r2);
  const V r8 = _mm256_mul_pd(r4, r4);
  const V s0 = _mm256_fmadd_pd(r2, Set(1.0 / 120), Set(-1.0 / 6));
  const V s1 = _mm256_fmadd_pd(r2, Set(1.0 / 362880), Set(-1.0 / 5040));
  const V s2 = _mm256_fmadd_pd(r2, Set(1.0 / 6227020800.0), Set(-1.0 / 39916800.0));
  const V s3 = _mm256_fmadd_pd(r2, Set(1.0 / 355687428096000.0), Set(-1.0 / 1307674368000.0));
  const V sp = _mm256_fmadd_pd(r8, _mm256_fmadd_pd(r4, s3, s2), _mm256_fmadd_pd(r4, s1, s0));
  s = _mm256_fmadd_pd(_mm256_mul_pd(r, r2), sp, r);
  const V c0 = _mm256_fmadd_pd(r2, Set(1.0 / 24), Set(-0.5));
  const V c1 = _mm256_fmadd_pd(r2, Set(1.0 / 40320), Set(-1.0 / 720));
  const V c2 = _mm256_fmadd_pd(r2, Set(1.0 / 479001600.0), Set(-1.0 / 3628800.0));
  const V c3 = _mm256_fmadd_pd(r2, Set(1.0 / 20922789888000.0), Set(-1.0 / 87178291200.0));
  const V cp = _mm256_fmadd_pd(r8, _mm256_fmadd_pd(r4, c3, c2), _mm256_fmadd_pd(r4, c1, c0));
  c = _mm256_fmadd_pd(r2, cp, Set(1.0));
}

ERFCSUM_AVX2 inline void Transpose(V& a, V& b, V& c, V& d) {
  const V t0 = _mm256_unpacklo_pd(a, b), t1 = _mm256_unpackhi_pd(a, b);
  const V t2 = _mm256_unpacklo_pd(c, d), t3 = _mm256_unpackhi_pd(c, d);
  a = _mm256_permute2f128_pd(t0, t2, 0x20);
  b = _mm256_permute2f128_pd(t1, t3, 0x20);
  c = _mm256_permute2f128_pd(t0, t2, 0x31);
  d = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// What the harmonic loop of one point starts from: the first block
// Z_0 = [e^{i phi}, e^{3i phi}, e^{5i phi}, e^{7i phi}] and 2 cos(8 phi),
// from which every further block follows by
//   Z_{b+1} = 2 cos(8 phi) Z_b - Z_{b-1},
// Z_{-1} being [e^{-7i phi}, .., e^{-i phi}], Z_0 reversed and conjugated.
struct alignas(32) Start {
  double r0[4], i0[4];
  double c8;
  double pad[3];
};

// Starts of 4 points at once, one point a lane, then turned to one point a
// vector. The odd harmonics follow by the same step, by 2 cos(2 phi).
__attribute__((always_inline)) ERFCSUM_AVX2 inline void Starts4(const double* phi, Start* out) {
  V s1, c1;
  SinCos(_mm256_loadu_pd(phi), s1, c1);
  const V c2x2 = _mm256_add_pd(c1, c1);
  const V c2 = _mm256_fmsub_pd(c2x2, c1, Set(1.0));
  const V k2 = _mm256_add_pd(c2, c2);
  // e^{3i phi} = 2 cos(2 phi) e^{i phi} - e^{-i phi}; the 5th and 7th
  // from the 3rd, the 1st and k4 = 2 cos(4 phi) = 4 cos^2(2 phi) - 2, side
  // by side: the chain is three products long, not four.
  V c3 = _mm256_fmsub_pd(k2, c1, c1), s3 = _mm256_fmadd_pd(k2, s1, s1);
  const V k4 = _mm256_fmsub_pd(_mm256_mul_pd(Set(4.0), c2), c2, Set(2.0));
  V c5 = _mm256_fmsub_pd(k4, c1, c3), s5 = _mm256_fmadd_pd(k4, s1, s3);
  V c7 = _mm256_fmsub_pd(k4, c3, c1), s7 = _mm256_fmadd_pd(k4, s3, s1);
  const V c8x2 = _mm256_fmsub_pd(k4, k4, Set(2.0));
  Transpose(c1, c3, c5, c7);
  Transpose(s1, s3, s5, s7);
  _mm256_store_pd(out[0].r0, c1), _mm256_store_pd(out[0].i0, s1);
  _mm256_store_pd(out[1].r0, c3), _mm256_store_pd(out[1].i0, s3);
  _mm256_store_pd(out[2].r0, c5), _mm256_store_pd(out[2].i0, s5);
  _mm256_store_pd(out[3].r0, c7), _mm256_store_pd(out[3].i0, s7);
  const __m128d lo = _mm256_castpd256_pd128(c8x2), hi = _mm256_extractf128_pd(c8x2, 1);
  _mm_storel_pd(&out[0].c8, lo), _mm_storeh_pd(&out[1].c8, lo);
  _mm_storel_pd(&out[2].c8, hi), _mm_storeh_pd(&out[3].c8, hi);
}

// Points whose starts are formed together: they stay in the first-level cache.
constexpr int kStarts = 64;

ERFCSUM_AVX2 void StartsOf(std::ptrdiff_t count, const double* phi, Start* out) {
  std::ptrdiff_t i = 0;
  for (; i + 4 <= count; i += 4) Starts4(phi + i, out + i);
  if (i < count) {
    alignas(32) double last[4] = {0, 0, 0, 0};
    alignas(32) Start tail[4];
    for (std::ptrdiff_t k = i; k < count; ++k) last[k - i] = phi[k];
    Starts4(last, tail);
    for (std::ptrdiff_t k = i; k < count; ++k) out[k] = tail[k - i];
  }
}

// Points ahead whose rows are asked for before they are read, when the
// tables outgrow the second-level cache: they then come in while earlier
// points are summed.
constexpr int kAhead = 8;
// Targets ahead whose places of E and G are asked for.
constexpr int kPlaceAhead = 16;

// Every line of a row of `doubles` values at r.
inline void PrefetchRow(const double* r, std::ptrdiff_t doubles) {
  for (std::ptrdiff_t k = 0; k < doubles; k += 8) Prefetch(r + k);
}

// All nb blocks of one point.
template <int NB>
ERFCSUM_AVX2 inline void Blocks(const Start& s, V* zr, V* zi) {
  zr[0] = _mm256_load_pd(s.r0);
  zi[0] = _mm256_load_pd(s.i0);
  const V c8 = Set(s.c8);
  if (NB > 1) {
    const V rr = _mm256_permute4x64_pd(zr[0], 0x1b), ri = _mm256_permute4x64_pd(zi[0], 0x1b);
    zr[1] = _mm256_fmsub_pd(c8, zr[0], rr);
    zi[1] = _mm256_fmadd_pd(c8, zi[0], ri);
  }
  for (int b = 2; b < NB; ++b) {
    zr[b] = _mm256_fmsub_pd(c8, zr[b - 1], zr[b - 2]);
    zi[b] = _mm256_fmsub_pd(c8, zi[b - 1], zi[b - 2]);
  }
}

ERFCSUM_AVX2 bool Bounds(std::ptrdiff_t count, const double* v, double* lo,
                         double* hi) {
  // v - v is 0, or NaN for an infinite or NaN v; its bits are or-ed
  // together, a step of one cycle where a sum would wait three, and the
  // extremes go in four chains: the pass runs at the pace of its loads.
  V l[4], h[4];
  __m256i z[4];
  for (int k = 0; k < 4; ++k) l[k] = Set(*lo), h[k] = Set(*hi), z[k] = _mm256_setzero_si256();
  std::ptrdiff_t i = 0;
  for (; i + 16 <= count; i += 16)
    for (int k = 0; k < 4; ++k) {
      const V a = _mm256_loadu_pd(v + i + 4 * k);
      l[k] = _mm256_min_pd(l[k], a), h[k] = _mm256_max_pd(h[k], a);
      z[k] = _mm256_or_si256(z[k], _mm256_castpd_si256(_mm256_sub_pd(a, a)));
    }
  for (; i + 4 <= count; i += 4) {
    const V a = _mm256_loadu_pd(v + i);
    l[0] = _mm256_min_pd(l[0], a), h[0] = _mm256_max_pd(h[0], a);
    z[0] = _mm256_or_si256(z[0], _mm256_castpd_si256(_mm256_sub_pd(a, a)));
  }
  const V lm = _mm256_min_pd(_mm256_min_pd(l[0], l[1]), _mm256_min_pd(l[2], l[3]));
  const V hm = _mm256_max_pd(_mm256_max_pd(h[0], h[1]), _mm256_max_pd(h[2], h[3]));
  const __m256i zs = _mm256_or_si256(_mm256_or_si256(z[0], z[1]), _mm256_or_si256(z[2], z[3]));
  bool finite = _mm256_testz_si256(zs, zs) != 0;
  alignas(32) double ls[4], hs[4];
  _mm256_store_pd(ls, lm), _mm256_store_pd(hs, hm);
  for (int k = 0; k < 4; ++k) {
    if (ls[k] < *lo) *lo = ls[k];
    if (hs[k] > *hi) *hi = hs[k];
  }
  for (; i < count; ++i) {
    finite = finite && v[i] - v[i] == 0;
    if (v[i] < *lo) *lo = v[i];
    if (v[i] > *hi) *hi = v[i];
  }
  return finite;
}

ERFCSUM_AVX2 void Locate(std::ptrdiff_t count, const double* v, double w,
                         double inv_w, double two_h, double k0, std::int32_t last,
                         double* phi, std::int32_t* key) {
  const V vw = Set(w), vinv = Set(inv_w), vh = Set(two_h), vk0 = Set(k0);
  const V half = Set(0.5 * w), zero = _mm256_setzero_pd(), top = Set(static_cast<double>(last));
  std::ptrdiff_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const V x = _mm256_loadu_pd(v + i);
    // GridIndex, lane by lane: the same product, rounded down.
    const V k = _mm256_round_pd(_mm256_mul_pd(x, vinv), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    // x - k w is exact: k w is, and lies within one w below x.
    const V d = _mm256_sub_pd(_mm256_fnmadd_pd(k, vw, x), half);
    _mm256_storeu_pd(phi + i, _mm256_mul_pd(vh, d));
    const V key4 = _mm256_min_pd(_mm256_max_pd(_mm256_sub_pd(k, vk0), zero), top);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(key + i), _mm256_cvttpd_epi32(key4));
  }
  for (; i < count; ++i) {
    const double k = GridIndex(v[i], inv_w);
    phi[i] = two_h * ((v[i] - k * w) - 0.5 * w);
    key[i] = static_cast<std::int32_t>(std::fmin(std::fmax(k - k0, 0.0), static_cast<double>(last)));
  }
}

// W = 1 is the common case; its loops over weight rows are left out.
template <int NB, bool ONE>
ERFCSUM_AVX2 void AccumulateOf(std::ptrdiff_t count, const double* phi,
                               const double* q, int W, const std::int32_t* key,
                               double* base, std::ptrdiff_t stride, double* Q, bool ahead) {
  if (ONE) W = 1;
  alignas(32) Start st[kStarts];
  for (std::ptrdiff_t c = 0; c < count; c += kStarts) {
    const std::ptrdiff_t m = count - c < kStarts ? count - c : kStarts;
    StartsOf(m, phi + c, st);
    for (std::ptrdiff_t i = 0; i < m; ++i) {
      if (ahead && c + i + kAhead < count) PrefetchRow(base + key[c + i + kAhead] * stride, 8 * NB * W);
      V zr[NB], zi[NB];
      Blocks<NB>(st[i], zr, zi);
      const std::ptrdiff_t k = key ? key[c + i] : 0;
      double* row = base + k * stride;
      const double* qi = q + (c + i) * W;
      for (int s = 0; s < W; ++s, row += 8 * NB) {
        const V qs = Set(qi[s]);
        for (int b = 0; b < NB; ++b) {
          _mm256_storeu_pd(row + 8 * b, _mm256_fmadd_pd(qs, zr[b], _mm256_loadu_pd(row + 8 * b)));
          _mm256_storeu_pd(row + 8 * b + 4, _mm256_fmadd_pd(qs, zi[b], _mm256_loadu_pd(row + 8 * b + 4)));
        }
      }
      if (Q)
        for (int s = 0; s < W; ++s) Q[k * W + s] += qi[s];
    }
  }
}

ERFCSUM_AVX2 inline double Sum(V a) {
  const __m128d h = _mm_add_pd(_mm256_castpd256_pd128(a), _mm256_extractf128_pd(a, 1));
  return _mm_cvtsd_f64(_mm_add_sd(h, _mm_unpackhi_pd(h, h)));
}

// The four sums of 4 vectors, one a lane: [sum a0, sum a1, sum a2, sum a3].
ERFCSUM_AVX2 inline V Sum4(V a0, V a1, V a2, V a3) {
  const V h01 = _mm256_hadd_pd(a0, a1), h23 = _mm256_hadd_pd(a2, a3);
  return _mm256_add_pd(_mm256_permute2f128_pd(h01, h23, 0x20), _mm256_permute2f128_pd(h01, h23, 0x31));
}

// One target's dots with its rows, lane-wise: Im(z T) = zr Ti + zi Tr for E
// from te, Re(z T) = zr Tr - zi Ti for G from tg, each in two chains.
template <int NB, bool WE, bool WG>
ERFCSUM_AVX2 inline void Dots(const V* zr, const V* zi, const double* te, const double* tg, V* e, V* g) {
  V a = _mm256_setzero_pd(), b = a, c = a, d = a;
  for (int u = 0; u < NB; ++u) {
    if (WE) {
      a = _mm256_fmadd_pd(zr[u], _mm256_loadu_pd(te + 8 * u + 4), a);
      b = _mm256_fmadd_pd(zi[u], _mm256_loadu_pd(te + 8 * u), b);
    }
    if (WG) {
      c = _mm256_fmadd_pd(zr[u], _mm256_loadu_pd(tg + 8 * u), c);
      d = _mm256_fnmadd_pd(zi[u], _mm256_loadu_pd(tg + 8 * u + 4), d);
    }
  }
  if (WE) *e = _mm256_add_pd(a, b);
  if (WG) *g = _mm256_add_pd(c, d);
}

template <int NB, bool WE, bool WG, bool ONE, bool AHEAD>
ERFCSUM_AVX2 void EvaluateOf(std::ptrdiff_t count, const double* theta, int W,
                             const std::int32_t* key, const double* TE,
                             const double* TG, std::ptrdiff_t stride,
                             const double* QP, const std::uint32_t* index,
                             double* E, double* G) {
  if (ONE) W = 1;
  alignas(32) Start st[kStarts];
  for (std::ptrdiff_t c = 0; c < count; c += kStarts) {
    const std::ptrdiff_t m = count - c < kStarts ? count - c : kStarts;
    StartsOf(m, theta + c, st);
    std::ptrdiff_t i = 0;
    if (ONE) {
      // Four targets at a time, their sums across the lanes together.
      for (; i + 4 <= m; i += 4) {
        V e[4], g[4];
        std::ptrdiff_t k[4];
        for (int l = 0; l < 4; ++l) {
          if (AHEAD && c + i + l + kAhead < count) {
            const std::ptrdiff_t next = key[c + i + l + kAhead] * stride;
            if (WE) PrefetchRow(TE + next, 8 * NB);
            if (WG) PrefetchRow(TG + next, 8 * NB);
          }
          // Results sent to their places land at random: their lines are
          // asked for a few targets ahead.
          if (index && c + i + l + kPlaceAhead < count) {
            const std::uint32_t to = index[c + i + l + kPlaceAhead];
            if (WE) Prefetch<true>(E + to);
            if (WG) Prefetch<true>(G + to);
          }
          V zr[NB], zi[NB];
          Blocks<NB>(st[i + l], zr, zi);
          k[l] = key ? key[c + i + l] : 0;
          // A table not asked for may be null: no offset is taken from it.
          Dots<NB, WE, WG>(zr, zi, WE ? TE + k[l] * stride : nullptr, WG ? TG + k[l] * stride : nullptr, &e[l],
                           &g[l]);
        }
        alignas(32) double es[4], gs[4];
        if (WE) {
          const V qp = _mm256_set_pd(QP[k[3]], QP[k[2]], QP[k[1]], QP[k[0]]);
          const V r = _mm256_sub_pd(qp, Sum4(e[0], e[1], e[2], e[3]));
          if (index) _mm256_store_pd(es, r);
          else _mm256_storeu_pd(E + c + i, r);
        }
        if (WG) {
          const V r = Sum4(g[0], g[1], g[2], g[3]);
          if (index) _mm256_store_pd(gs, r);
          else _mm256_storeu_pd(G + c + i, r);
        }
        if (index)
          for (int l = 0; l < 4; ++l) {
            if (WE) E[index[c + i + l]] = es[l];
            if (WG) G[index[c + i + l]] = gs[l];
          }
      }
    }
    for (; i < m; ++i) {
      V zr[NB], zi[NB];
      Blocks<NB>(st[i], zr, zi);
      const std::ptrdiff_t k = key ? key[c + i] : 0;
      const std::ptrdiff_t j = index ? index[c + i] : c + i;
      for (int s = 0; s < W; ++s) {
        V e, g;
        Dots<NB, WE, WG>(zr, zi, WE ? TE + k * stride + s * 8 * NB : nullptr,
                         WG ? TG + k * stride + s * 8 * NB : nullptr, &e, &g);
        if (WE) E[j * W + s] = QP[k * W + s] - Sum(e);
        if (WG) G[j * W + s] = Sum(g);
      }
    }
  }
}

template <bool ONE>
void AccumulateAll(std::ptrdiff_t count, const double* phi, const double* q, int W,
                   const std::int32_t* key, double* base, std::ptrdiff_t stride,
                   int nb, double* Q, bool ahead = false) {
  switch (nb) {
    case 1: return AccumulateOf<1, ONE>(count, phi, q, W, key, base, stride, Q, ahead);
    case 2: return AccumulateOf<2, ONE>(count, phi, q, W, key, base, stride, Q, ahead);
    case 3: return AccumulateOf<3, ONE>(count, phi, q, W, key, base, stride, Q, ahead);
    case 4: return AccumulateOf<4, ONE>(count, phi, q, W, key, base, stride, Q, ahead);
    case 5: return AccumulateOf<5, ONE>(count, phi, q, W, key, base, stride, Q, ahead);
    case 6: return AccumulateOf<6, ONE>(count, phi, q, W, key, base, stride, Q, ahead);
    case 7: return AccumulateOf<7, ONE>(count, phi, q, W, key, base, stride, Q, ahead);
    default: return AccumulateOf<8, ONE>(count, phi, q, W, key, base, stride, Q, ahead);
  }
}

void AccumulateWith(std::ptrdiff_t count, const double* phi, const double* q, int W,
                    const std::int32_t* key, double* base, std::ptrdiff_t stride,
                    int nb, double* Q, bool ahead) {
  if (W == 1)
    AccumulateAll<true>(count, phi, q, W, key, base, stride, nb, Q, ahead);
  else
    AccumulateAll<false>(count, phi, q, W, key, base, stride, nb, Q, ahead);
}

void Accumulate(std::ptrdiff_t count, const double* phi, const double* q, int W,
                const std::int32_t* key, double* base, std::ptrdiff_t stride,
                int nb, double* Q) {
  AccumulateWith(count, phi, q, W, key, base, stride, nb, Q, false);
}

void AccumulateAhead(std::ptrdiff_t count, const double* phi, const double* q, int W,
                     const std::int32_t* key, double* base, std::ptrdiff_t stride,
                     int nb, double* Q) {
  AccumulateWith(count, phi, q, W, key, base, stride, nb, Q, key != nullptr);
}

template <bool WE, bool WG, bool ONE>
void EvaluateAll(std::ptrdiff_t count, const double* theta, int W,
                 const std::int32_t* key, const double* TE, const double* TG,
                 std::ptrdiff_t stride, int nb, const double* QP,
                 const std::uint32_t* index, double* E, double* G, bool ahead) {
#define ERFCSUM_CASE(k) \
  case k:                                                                                    \
    return ahead ? EvaluateOf<k, WE, WG, ONE, true>(count, theta, W, key, TE, TG, stride, QP, index, E, G) \
                 : EvaluateOf<k, WE, WG, ONE, false>(count, theta, W, key, TE, TG, stride, QP, index, E, G);
  switch (nb) {
    ERFCSUM_CASE(1) ERFCSUM_CASE(2) ERFCSUM_CASE(3) ERFCSUM_CASE(4)
    ERFCSUM_CASE(5) ERFCSUM_CASE(6) ERFCSUM_CASE(7)
    default: ERFCSUM_CASE(8)
  }
#undef ERFCSUM_CASE
}

template <bool WE, bool WG>
void EvaluateRows(std::ptrdiff_t count, const double* theta, int W,
                  const std::int32_t* key, const double* TE, const double* TG,
                  std::ptrdiff_t stride, int nb, const double* QP,
                  const std::uint32_t* index, double* E, double* G, bool ahead) {
  if (W == 1)
    EvaluateAll<WE, WG, true>(count, theta, W, key, TE, TG, stride, nb, QP, index, E, G, ahead);
  else
    EvaluateAll<WE, WG, false>(count, theta, W, key, TE, TG, stride, nb, QP, index, E, G, ahead);
}

void EvaluateWith(std::ptrdiff_t count, const double* theta, int W,
                  const std::int32_t* key, const double* TE, const double* TG,
                  std::ptrdiff_t stride, int nb, const double* QP,
                  const std::uint32_t* index, double* E, double* G, bool ahead) {
  if (E && G)
    EvaluateRows<true, true>(count, theta, W, key, TE, TG, stride, nb, QP, index, E, G, ahead);
  else if (E)
    EvaluateRows<true, false>(count, theta, W, key, TE, TG, stride, nb, QP, index, E, G, ahead);
  else if (G)
    EvaluateRows<false, true>(count, theta, W, key, TE, TG, stride, nb, QP, index, E, G, ahead);
}

void Evaluate(std::ptrdiff_t count, const double* theta, int W,
              const std::int32_t* key, const double* TE, const double* TG,
              std::ptrdiff_t stride, int nb, const double* QP,
              const std::uint32_t* index, double* E, double* G) {
  EvaluateWith(count, theta, W, key, TE, TG, stride, nb, QP, index, E, G, false);
}

void EvaluateAhead(std::ptrdiff_t count, const double* theta, int W,
                   const std::int32_t* key, const double* TE, const double* TG,
                   std::ptrdiff_t stride, int nb, const double* QP,
                   const std::uint32_t* index, double* E, double* G) {
  EvaluateWith(count, theta, W, key, TE, TG, stride, nb, QP, index, E, G, key != nullptr);
}

// The pieces' coefficients by piece, kPieceSlots of them each (the
// polynomial's, then zeros), each piece on 32-byte lines of its own: the
// four pieces of four values are read by whole rows and turned into the
// rows of each coefficient, which costs a third of what gathers of each
// coefficient do (pairs of sparse points, 5 ns a pair, had been mostly
// gathers).
constexpr int kPieceSlots = 12;
static_assert(kPieceSlots >= kPieceDegree + 1 && kPieceSlots % 4 == 0, "whole rows of four hold every coefficient");
struct ByPiece {
  alignas(32) double erfc[kPieces * kPieceSlots] = {}, gauss[kPieces * kPieceSlots] = {};
  ByPiece() {
    const double *ce = ErfcPieces(), *cg = GaussPieces();
    for (int m = 0; m < kPieces; ++m)
      for (int k = 0; k <= kPieceDegree; ++k)
        erfc[m * kPieceSlots + k] = ce[k * kPieces + m], gauss[m * kPieceSlots + k] = cg[k * kPieces + m];
  }
};
const ByPiece& Pieces() {
  static const ByPiece pieces;
  return pieces;
}
// Made as the library loads, as the portable pieces are: a fork taken
// while another thread made them at their first use would leave the child
// waiting on their guard for good.
[[maybe_unused]] const bool kByPieceAtLoad = (Pieces(), true);

// The value of the polynomials of pieces m (four of them, kPieceSlots
// coefficients each from table) at u, by Horner's rule, as the gathered
// coefficients would give it: each row of four of the four pieces
// transposed into the rows of four coefficients.
ERFCSUM_AVX2 inline V Horner(const double* table, const int* m, V u) {
  const double *p0 = table + m[0] * kPieceSlots, *p1 = table + m[1] * kPieceSlots;
  const double *p2 = table + m[2] * kPieceSlots, *p3 = table + m[3] * kPieceSlots;
  V c[kPieceSlots];
  for (int b = 0; b < kPieceSlots; b += 4) {
    const V r0 = _mm256_load_pd(p0 + b), r1 = _mm256_load_pd(p1 + b);
    const V r2 = _mm256_load_pd(p2 + b), r3 = _mm256_load_pd(p3 + b);
    const V t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const V t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    c[b] = _mm256_permute2f128_pd(t0, t2, 0x20), c[b + 1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    c[b + 2] = _mm256_permute2f128_pd(t0, t2, 0x31), c[b + 3] = _mm256_permute2f128_pd(t1, t3, 0x31);
  }
  V e = c[kPieceDegree];
  for (int k = kPieceDegree - 1; k >= 0; --k) e = _mm256_fmadd_pd(e, u, c[k]);
  return e;
}

// erfc and the Gaussian of 4 values of z = y - x by the piecewise
// polynomials: the piece by |z|, its coefficients by rows, Horner's rule.
template <bool kErfc, bool kGauss>
ERFCSUM_AVX2 inline void Pairs4(V z, const ByPiece& pieces, double* f, double* g) {
  const V a = _mm256_andnot_pd(Set(-0.0), z);
  // All four in the last piece, of zeros (|z| >= kPieceEnd, not a number
  // aside): the polynomials are 0, as Horner's rule would find them,
  // without its reads (most pairs of sparse points lie there).
  if (_mm256_movemask_pd(_mm256_cmp_pd(a, Set(kPieceEnd), _CMP_GE_OQ)) == 0xF) {
    if (kErfc) {
      const V negative = _mm256_cmp_pd(z, Set(0.0), _CMP_LT_OQ);
      _mm256_storeu_pd(f, _mm256_and_pd(negative, Set(2.0)));
    }
    if (kGauss) _mm256_storeu_pd(g, _mm256_setzero_pd());
    return;
  }
  const V t = _mm256_min_pd(_mm256_mul_pd(a, Set(1 / kPieceWidth)), Set(kPieces - 1));
  const __m128i mi = _mm256_cvttpd_epi32(t);
  alignas(16) int m[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(m), mi);
  const V u = _mm256_sub_pd(a, _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(mi), Set(0.5)),
                                             Set(kPieceWidth)));
  // erfc(-a) = 2 - erfc(a).
  if (kErfc) {
    const V e = Horner(pieces.erfc, m, u);
    const V negative = _mm256_cmp_pd(z, Set(0.0), _CMP_LT_OQ);
    _mm256_storeu_pd(f, _mm256_blendv_pd(e, _mm256_sub_pd(Set(2.0), e), negative));
  }
  if (kGauss) _mm256_storeu_pd(g, Horner(pieces.gauss, m, u));
}

ERFCSUM_AVX2 void Combine(int count, const double* const* rows, const double* const* P, int nb,
                          const double* aE, const double* aG, double* TE, double* TG) {
  for (int b = 0; b < nb; ++b) {
    V ur = _mm256_setzero_pd(), ui = _mm256_setzero_pd();
    for (int r = 0; r < count; ++r) {
      const double *B = rows[r] + 8 * b, *f = P[r] + 8 * b;
      const V br = _mm256_loadu_pd(B), bi = _mm256_loadu_pd(B + 4);
      const V fr = _mm256_loadu_pd(f), fi = _mm256_loadu_pd(f + 4);
      ur = _mm256_fnmadd_pd(fi, bi, _mm256_fmadd_pd(fr, br, ur));
      ui = _mm256_fmadd_pd(fi, br, _mm256_fmadd_pd(fr, bi, ui));
    }
    if (TE) {
      const V a = _mm256_loadu_pd(aE + 4 * b);
      _mm256_storeu_pd(TE + 8 * b, _mm256_mul_pd(a, ur));
      _mm256_storeu_pd(TE + 8 * b + 4, _mm256_mul_pd(_mm256_sub_pd(_mm256_setzero_pd(), a), ui));
    }
    if (TG) {
      const V a = _mm256_loadu_pd(aG + 4 * b);
      _mm256_storeu_pd(TG + 8 * b, _mm256_mul_pd(a, ur));
      _mm256_storeu_pd(TG + 8 * b + 4, _mm256_mul_pd(_mm256_sub_pd(_mm256_setzero_pd(), a), ui));
    }
  }
}

template <bool kErfc, bool kGauss>
ERFCSUM_AVX2 void PairsAll(std::ptrdiff_t count, double y, const double* x, double* f, double* g) {
  const ByPiece& pieces = Pieces();
  const V vy = Set(y);
  std::ptrdiff_t i = 0;
  for (; i + 4 <= count; i += 4)
    Pairs4<kErfc, kGauss>(_mm256_sub_pd(vy, _mm256_loadu_pd(x + i)), pieces, kErfc ? f + i : nullptr,
                          kGauss ? g + i : nullptr);
  if (i < count) {
    alignas(32) double xs[4] = {y, y, y, y}, fs[4], gs[4];
    for (std::ptrdiff_t k = i; k < count; ++k) xs[k - i] = x[k];
    Pairs4<kErfc, kGauss>(_mm256_sub_pd(vy, _mm256_load_pd(xs)), pieces, fs, gs);
    for (std::ptrdiff_t k = i; k < count; ++k) {
      if (kErfc) f[k] = fs[k - i];
      if (kGauss) g[k] = gs[k - i];
    }
  }
}

void Pairs(std::ptrdiff_t count, double y, const double* x, double* f, double* g) {
  if (f && g)
    PairsAll<true, true>(count, y, x, f, g);
  else if (f)
    PairsAll<true, false>(count, y, x, f, g);
  else if (g)
    PairsAll<false, true>(count, y, x, f, g);
}

}  // namespace

const Table* Avx2() {
  static const Table table{Bounds, Locate, Accumulate, AccumulateAhead, Evaluate, EvaluateAhead, Combine, Pairs, "avx2"};
  // Asked as the library loads, perhaps before the run-time's own
  // constructor has read the processor: read it first.
  static const bool ok = (__builtin_cpu_init(), __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"));
  return ok ? &table : nullptr;
}

}  // namespace kernels
}  // namespace erfcsum

#else

namespace erfcsum {
namespace kernels {
const Table* Avx2() { return nullptr; }
}  // namespace kernels
}  // namespace erfcsum

#endif
