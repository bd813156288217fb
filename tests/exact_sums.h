#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

// What the engine's tests share: their data, their results, and a sum in
// long double with every rounding carried, for references far more
// accurate than the engine.
namespace erfcsum {
namespace ref {

struct Data {
  std::vector<double> q, x, y;  // q: W x N, column-major
  int W = 1;
  std::int64_t N() const { return static_cast<std::int64_t>(x.size()); }
  std::int64_t M() const { return static_cast<std::int64_t>(y.size()); }
};

struct Sums {
  std::vector<double> E, G;
};

// Compensated (Neumaier) sum in long double.
struct Exact {
  long double s = 0, c = 0;
  void Add(long double v) {
    const long double t = s + v;
    c += std::fabs(s) >= std::fabs(v) ? (s - t) + v : (v - t) + s;
    s = t;
  }
  long double Value() const { return s + c; }
};

// Sum |q| of each row, in long double.
inline std::vector<long double> AbsSums(const Data& d) {
  std::vector<long double> a(d.W, 0);
  for (std::int64_t i = 0; i < d.N(); ++i)
    for (int r = 0; r < d.W; ++r) a[r] += std::fabs(static_cast<long double>(d.q[r + d.W * i]));
  return a;
}

// Every target's place, for a reference at all of them.
inline std::vector<std::size_t> AllTargets(const Data& d) {
  std::vector<std::size_t> at(static_cast<std::size_t>(d.M()));
  for (std::size_t j = 0; j < at.size(); ++j) at[j] = j;
  return at;
}

// E and G at the targets `at`, pair by pair in long double (E[r + W k] for
// target at[k]), and sum |q| of each row.
struct PairSums {
  std::vector<std::size_t> at;
  std::vector<long double> E, G, abs_q;
};

inline PairSums PairSumsAt(const Data& d, const std::vector<std::size_t>& at) {
  const int W = d.W;
  PairSums p;
  p.at = at, p.E.assign(W * at.size(), 0), p.G.assign(W * at.size(), 0), p.abs_q = AbsSums(d);
  for (std::size_t k = 0; k < at.size(); ++k)
    for (std::int64_t i = 0; i < d.N(); ++i) {
      const long double z = static_cast<long double>(d.y[at[k]]) - d.x[i];
      const long double f = erfcl(z), h = expl(-z * z);
      for (int r = 0; r < W; ++r) p.E[r + W * k] += d.q[r + W * i] * f, p.G[r + W * k] += d.q[r + W * i] * h;
    }
  return p;
}

// The largest error of results got (W a target, every target) at the
// reference's targets, over bound * sum |q| of its row; infinite for a NaN
// or a result never written.
inline double Ratio(const std::vector<double>& got, const std::vector<long double>& want, const PairSums& r,
                    double bound) {
  const std::size_t W = r.abs_q.size();
  double most = 0;
  for (std::size_t k = 0; k < r.at.size(); ++k)
    for (std::size_t s = 0; s < W; ++s) {
      const double v = static_cast<double>(std::fabs(got[r.at[k] * W + s] - want[k * W + s]) /
                                           (static_cast<long double>(bound) * r.abs_q[s]));
      most = std::isnan(v) ? INFINITY : std::fmax(most, v);
    }
  return most;
}

// E and G in long double at the targets `at`: every source within 6.5 of
// a target pair by pair, those further counted 0 or 2 (their terms are
// below 1e-19 of sum |q|); and sum |q| by row.
inline PairSums NearSumsAt(const Data& d, const std::vector<std::size_t>& at) {
  const int W = d.W;
  const std::size_t N = d.x.size();
  std::vector<std::size_t> order(N);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d.x[a] < d.x[b]; });
  std::vector<double> xs(N);
  for (std::size_t i = 0; i < N; ++i) xs[i] = d.x[order[i]];
  std::vector<long double> right((N + 1) * W, 0);
  for (std::size_t i = N; i-- > 0;)
    for (int r = 0; r < W; ++r) right[i * W + r] = right[(i + 1) * W + r] + d.q[order[i] * W + r];
  PairSums e;
  e.at = at, e.E.assign(at.size() * W, 0), e.G.assign(at.size() * W, 0), e.abs_q = AbsSums(d);
  for (std::size_t k = 0; k < at.size(); ++k) {
    const double y = d.y[at[k]];
    const std::size_t a = std::lower_bound(xs.begin(), xs.end(), y - 6.5) - xs.begin();
    const std::size_t b = std::upper_bound(xs.begin(), xs.end(), y + 6.5) - xs.begin();
    for (int r = 0; r < W; ++r) e.E[k * W + r] = 2 * right[b * W + r];
    for (std::size_t i = a; i < b; ++i) {
      const long double z = static_cast<long double>(y) - xs[i];
      const long double f = std::erfc(z), g = std::exp(-z * z);
      for (int r = 0; r < W; ++r) e.E[k * W + r] += d.q[order[i] * W + r] * f, e.G[k * W + r] += d.q[order[i] * W + r] * g;
    }
  }
  return e;
}

}  // namespace ref
}  // namespace erfcsum
