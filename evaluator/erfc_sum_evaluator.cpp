#include "erfc_sum_evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

// Every floating-point operation below is the one of the plain algorithm,
// on the same operands and in the same order for each result; only the
// order in which independent results are worked on differs.

namespace {

// a_t = exp(-t^2 h^2) / t, with -t^2 formed as an int.
double Coefficient(int t, double h2) {
  const int m = -t * t;
  return std::exp(static_cast<double>(m) * h2) / static_cast<double>(t);
}

}  // namespace

ErfcSumEvaluator::ErfcSumEvaluator(int N, int M, const double* q,
                                   const double* x, const double* y, int p,
                                   double h, double rx, double r, int n,
                                   double* E)
    : N(N), M(M), x(x), y(y), q(q), p(p), h(h), rx(rx), r(r), n(n), E(E) {
  x_min = x_max = x[0];
  for (int i = 0; i < N; ++i) {
    if (x[i] < x_min) x_min = x[i];
    if (x[i] > x_max) x_max = x[i];
  }
  y_min = y_max = y[0];
  for (int j = 0; j < M; ++j) {
    if (y[j] < y_min) y_min = y[j];
    if (y[j] > y_max) y_max = y[j];
  }
  lo = x_min < y_min ? x_min : y_min;
  hi = x_max > y_max ? x_max : y_max;

  K = static_cast<int>(IntervalCount(lo, hi, rx));
  // All points equal: one interval holds them all.
  if (K < 1) K = 1;
  w = rx + rx;

  centers.reset(new double[K]);
  for (int k = 0; k < K; ++k)
    centers[k] = (static_cast<double>(k) * w + lo) + rx;

  h2 = h * h;
  t_max = 2 * p - 1;
  // 4 over pi to 15 digits, not to full precision.
  four_over_pi = 4.0 / 3.14159265358979;

  a.reset(new double[2 * p]);
  for (int t = 0; t <= t_max; ++t) a[t] = 0.0;
  t_used = -1;
  for (int t = 1; t <= t_max; t += 2) {
    a[t] = Coefficient(t, h2);
    if (a[t] != 0.0) t_used = t;
  }

  B_len = (t_used + 1) * K;
  ComputeMoments();
}

ErfcSumEvaluator::~ErfcSumEvaluator() = default;

double ErfcSumEvaluator::IntervalCount(double lo, double hi, double rx) {
  return std::ceil((hi - lo) / (rx + rx));
}

int ErfcSumEvaluator::TermsUsed(int p, double h) {
  const double h2 = h * h;
  for (int t = 2 * p - 1; t >= 1; t -= 2)
    if (Coefficient(t, h2) != 0.0) return (t + 1) / 2;
  return 0;
}

// LSD radix sort on the interval index, at most 11 bits a pass: one spare
// index array, and counters that do not grow with K.
std::vector<int> ErfcSumEvaluator::OrderByInterval(const double* v,
                                                   int count) const {
  std::vector<int> order(count);
  for (int i = 0; i < count; ++i) order[i] = i;
  int bits = 0;
  while (bits < 31 && ((K - 1) >> bits) != 0) ++bits;
  if (bits == 0) return order;
  const int passes = (bits + 10) / 11;
  const int digit = (bits + passes - 1) / passes;
  const int mask = (1 << digit) - 1;
  std::vector<int> spare(count), next(mask + 2);
  for (int shift = 0; shift < bits; shift += digit) {
    std::fill(next.begin(), next.end(), 0);
    for (int i = 0; i < count; ++i)
      ++next[((IntervalOf(v[i]) >> shift) & mask) + 1];
    for (int d = 1; d <= mask; ++d) next[d] += next[d - 1];
    for (int s = 0; s < count; ++s) {
      const int i = order[s];
      spare[next[(IntervalOf(v[i]) >> shift) & mask]++] = i;
    }
    order.swap(spare);
  }
  return order;
}

namespace {

// Points are visited in interval order rather than memory order, and the
// long run of calls between two visits hides no cache miss: so the point of
// a later visit is fetched ahead.
constexpr int kAhead = 4;

inline void FetchAhead(const void* p) {
#if defined(__GNUC__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

}  // namespace

// Sources are taken interval by interval, each interval's in source order,
// so every table entry sums the same terms in the same order as a plain pass
// over the sources would, while the tables are written front to back.
void ErfcSumEvaluator::ComputeMoments() {
  const std::size_t row = static_cast<std::size_t>(t_used + 1);
  Bc.reset(new double[B_len]);
  Bs.reset(new double[B_len]);
  Q.reset(new double[K]);
  std::fill(Bc.get(), Bc.get() + B_len, 0.0);
  std::fill(Bs.get(), Bs.get() + B_len, 0.0);
  std::fill(Q.get(), Q.get() + K, 0.0);

  const std::vector<int> order = OrderByInterval(x, N);
  for (int s = 0; s < N; ++s) {
    if (s + kAhead < N) {
      FetchAhead(&x[order[s + kAhead]]);
      FetchAhead(&q[order[s + kAhead]]);
    }
    const int i = order[s];
    const int k = IntervalOf(x[i]);
    const double d = x[i] - centers[k], qi = q[i];
    double* bc = &Bc[k * row];
    double* bs = &Bs[k * row];
    // m = 2t, exact in double, stepped rather than converted each time.
    double m = 2.0;
    for (int t = 1; t <= t_used; t += 2, m += 4.0) {
      const double u = (d * m) * h;
      bc[t] = std::cos(u) * qi + bc[t];
      bs[t] = std::sin(u) * qi + bs[t];
    }
    Q[k] = qi + Q[k];
  }

  for (int k = 0; k < K; ++k) {
    double* bc = &Bc[k * row];
    double* bs = &Bs[k * row];
    for (int t = 1; t <= t_used; t += 2) {
      bc[t] = a[t] * bc[t];
      bs[t] = a[t] * bs[t];
    }
  }
}

void ErfcSumEvaluator::Evaluate() {
  // Targets in interval order share the moment rows they read.
  const std::vector<int> order = OrderByInterval(y, M);
  AddSeries(order);
  AddTail(order);
}

// The sines and cosines of one interval are taken first and summed after,
// so that the chain of additions to S does not wait on each call.
void ErfcSumEvaluator::AddSeries(const std::vector<int>& order) {
  const std::size_t row = static_cast<std::size_t>(t_used + 1);
  std::vector<double> sc(2 * row);
  double* const sv = sc.data();
  double* const cv = sv + row;
  for (int s = 0; s < M; ++s) {
    if (s + kAhead < M) {
      FetchAhead(&y[order[s + kAhead]]);
      FetchAhead(&E[order[s + kAhead]]);
    }
    const int j = order[s];
    const double yj = y[j];
    double S = 0.0;
    double T = 0.0;
    const int kj = IntervalOf(yj);
    const int start = kj - n > 0 ? kj - n : 0;
    const int end = NeighbourhoodEnd(kj);
    for (int k = start; k <= end; ++k) {
      const double d = yj - centers[k];
      double m = 2.0;
      for (int t = 1; t <= t_used; t += 2, m += 4.0) {
        const double u = (d * m) * h;
        sv[t] = std::sin(u);
        cv[t] = std::cos(u);
      }
      const double* bc = &Bc[k * row];
      const double* bs = &Bs[k * row];
      for (int t = 1; t <= t_used; t += 2) S = (sv[t] * bc[t] - cv[t] * bs[t]) + S;
      T = T + Q[k];
    }
    E[j] = T - S * four_over_pi;
  }
}

// The right-hand tail adds 2 Q[k] to E[j] for k = end + 1 .. K - 1, one
// interval at a time: per target a chain of dependent additions, and in all
// up to M * K of them. Three things make that cheap without changing a bit:
// - empty intervals are left out: E[j] is never -0 (it starts from T, which
//   starts from +0), so adding 2 Q[k] = +0 leaves it as it is;
// - kLanes targets run side by side, each with its own chain in its own
//   order, so the chains overlap and share vector instructions;
// - in interval order the lanes of a block start at nearly the same place.
namespace {

constexpr int kLanes = 32;

#if defined(__GNUC__)
typedef double Pair __attribute__((vector_size(16)));

// acc[l] = D[i] + acc[l] for i = from .. to - 1, for the lanes of eight
// vectors V; inlined into each caller, so it takes the caller's target.
template <typename V>
__attribute__((always_inline)) inline void LockstepOf(const double* D, int from,
                                                      int to, double* acc) {
  V v[8];
  std::memcpy(v, acc, sizeof v);
  for (int i = from; i < to; ++i) {
    const V d = V{} + D[i];
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l) v[l] = d + v[l];
  }
  std::memcpy(acc, v, sizeof v);
}

void Lockstep(const double* D, int from, int to, double* acc) {
  LockstepOf<Pair>(D, from, to, acc);
  LockstepOf<Pair>(D, from, to, acc + 16);
}

// ERFCSUM_NO_SIMD keeps the SSE2 form on any machine, so that it is tested.
#if (defined(__x86_64__) || defined(__i386__)) && !defined(ERFCSUM_NO_SIMD)
#define ERFCSUM_AVX_TAIL 1
typedef double Quad __attribute__((vector_size(32)));

__attribute__((target("avx"))) void LockstepAvx(const double* D, int from,
                                                 int to, double* acc) {
  LockstepOf<Quad>(D, from, to, acc);
}
#endif
#else
void Lockstep(const double* D, int from, int to, double* acc) {
  for (int i = from; i < to; ++i)
    for (int l = 0; l < kLanes; ++l) acc[l] = D[i] + acc[l];
}
#endif

}  // namespace

void ErfcSumEvaluator::AddTail(const std::vector<int>& order) {
  // D: 2 Q[k] of the intervals that hold weight, in increasing k.
  std::vector<double> D;
  for (int k = 0; k < K; ++k)
    if (Q[k] != 0.0) D.push_back(Q[k] + Q[k]);
  if (D.empty()) return;

  void (*lockstep)(const double*, int, int, double*) = Lockstep;
#ifdef ERFCSUM_AVX_TAIL
  if (__builtin_cpu_supports("avx")) lockstep = LockstepAvx;
#endif

  // Targets come in increasing interval order, so the first entry of D
  // that each one adds only moves forward.
  int k_seen = 0, d_seen = 0;
  const int F = static_cast<int>(D.size());
  for (int b = 0; b < M; b += kLanes) {
    const int lanes = std::min(kLanes, M - b);
    double acc[kLanes];
    int from[kLanes];
    for (int l = 0; l < lanes; ++l) {
      const int j = order[b + l];
      acc[l] = E[j];
      const int k_from = NeighbourhoodEnd(IntervalOf(y[j])) + 1;
      for (; k_seen < k_from; ++k_seen) d_seen += Q[k_seen] != 0.0;
      from[l] = d_seen;
    }
    const int common = from[lanes - 1];
    for (int l = 0; l < lanes; ++l)
      for (int i = from[l]; i < common; ++i) acc[l] = D[i] + acc[l];
    if (lanes == kLanes) {
      lockstep(D.data(), common, F, acc);
    } else {
      for (int l = 0; l < lanes; ++l)
        for (int i = common; i < F; ++i) acc[l] = D[i] + acc[l];
    }
    for (int l = 0; l < lanes; ++l) E[order[b + l]] = acc[l];
  }
}
