#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "exec/exact.h"
#include "util/sum2.h"

// What the exact sums share: pairs by blocks, their terms summed plainly in
// short runs whose sums are carried compensated.
namespace erfcsum {
namespace pairs {

// Pairs are taken in blocks: the terms of a block are summed plainly, the
// blocks with their rounding carried, so that a sum over millions of
// sources keeps the accuracy of one over a block.
constexpr std::int64_t kBlock = 256;

// Terms summed plainly before their sum is carried compensated: the
// rounding of a sum over any number of sources stays that of a few terms.
constexpr std::int64_t kRun = 32;

// s[r] += sum_i q[i W + r] v[i], in runs of kRun terms (4 partial sums a
// run for one row); acc holds W values of scratch.
inline void Dot(std::int64_t m, const double* v, const double* q, int W, double* acc, Sum2* s) {
  for (std::int64_t c = 0; c < m; c += kRun) {
    const std::int64_t e = std::min(m, c + kRun);
    if (W == 1) {
      double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
      std::int64_t i = c;
      for (; i + 4 <= e; i += 4) {
        a0 += q[i] * v[i], a1 += q[i + 1] * v[i + 1];
        a2 += q[i + 2] * v[i + 2], a3 += q[i + 3] * v[i + 3];
      }
      for (; i < e; ++i) a0 += q[i] * v[i];
      s[0].Add((a0 + a1) + (a2 + a3));
      continue;
    }
    std::fill(acc, acc + W, 0.0);
    for (std::int64_t i = c; i < e; ++i)
      for (int r = 0; r < W; ++r) acc[r] += q[i * W + r] * v[i];
    for (int r = 0; r < W; ++r) s[r].Add(acc[r]);
  }
}

// E[j W + r] = base[r] + sum over sources [a, b) of q erfc(y_j - x), and G
// likewise, for the sources x, weights q (W per source); E or G may be null.
struct Rows {
  int W;
  std::vector<double> f, g, acc_e, acc_g;
  std::vector<Sum2> se, sg;
  Rows(int W, bool gauss)
      : W(W), f(kBlock), g(gauss ? kBlock : 0), acc_e(W), acc_g(W), se(W), sg(W) {}

  void Sum(const kernels::Table& kt, double y, std::int64_t a, std::int64_t b, const double* x,
           const double* q, const double* base, double* E, double* G) {
    for (int r = 0; r < W; ++r) se[r] = Sum2(), sg[r] = Sum2();
    if (base)
      for (int r = 0; r < W; ++r) se[r].Add(base[r]);
    for (std::int64_t c = a; c < b; c += kBlock) {
      const std::int64_t m = std::min(kBlock, b - c);
      kt.pairs(m, y, x + c, E ? f.data() : nullptr, G ? g.data() : nullptr);
      if (E) Dot(m, f.data(), q + c * W, W, acc_e.data(), se.data());
      if (G) Dot(m, g.data(), q + c * W, W, acc_g.data(), sg.data());
    }
    for (int r = 0; r < W; ++r) {
      if (E) E[r] = se[r].Value();
      if (G) G[r] = sg[r].Value();
    }
  }
};

inline const kernels::Table& TableOf(const PairOptions& o) {
  return o.kernels ? *o.kernels : kernels::Best();
}

// Targets in a piece of work worth handing to a thread, for `per` pairs
// a target.
inline std::int64_t Grain(double per) {
  return static_cast<std::int64_t>(std::max(1.0, std::ceil(2e5 / std::max(per, 1.0))));
}

// The windowed walk's pieces: sized as for 64 pairs a target.
inline std::int64_t WalkGrain() { return Grain(64); }

}  // namespace pairs
}  // namespace erfcsum
