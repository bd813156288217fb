#include "pair_sums.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "parallel.h"
#include "radix_sort.h"
#include "sum2.h"

namespace erfcsum {
namespace {

// Pairs are taken in blocks: the terms of a block are summed plainly, the
// blocks with their rounding carried, so that a sum over millions of
// sources keeps the accuracy of one over a block.
constexpr std::int64_t kBlock = 256;

// acc[r] += sum_i q[i W + r] v[i]: 4 partial sums for one row.
void Dot(std::int64_t m, const double* v, const double* q, int W, double* acc) {
  if (W == 1) {
    double a0 = 0, a1 = 0, a2 = 0, a3 = 0;
    std::int64_t i = 0;
    for (; i + 4 <= m; i += 4) {
      a0 += q[i] * v[i], a1 += q[i + 1] * v[i + 1];
      a2 += q[i + 2] * v[i + 2], a3 += q[i + 3] * v[i + 3];
    }
    for (; i < m; ++i) a0 += q[i] * v[i];
    acc[0] += (a0 + a1) + (a2 + a3);
    return;
  }
  for (std::int64_t i = 0; i < m; ++i)
    for (int r = 0; r < W; ++r) acc[r] += q[i * W + r] * v[i];
}

// E[j W + r] = base[r] + sum over sources [a, b) of q erfc(y_j - x), and G
// likewise, for the sources x, weights q (W per source).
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
      kt.pairs(m, y, x + c, f.data(), G ? g.data() : nullptr);
      std::fill(acc_e.begin(), acc_e.end(), 0.0);
      Dot(m, f.data(), q + c * W, W, acc_e.data());
      for (int r = 0; r < W; ++r) se[r].Add(acc_e[r]);
      if (G) {
        std::fill(acc_g.begin(), acc_g.end(), 0.0);
        Dot(m, g.data(), q + c * W, W, acc_g.data());
        for (int r = 0; r < W; ++r) sg[r].Add(acc_g[r]);
      }
    }
    for (int r = 0; r < W; ++r) {
      E[r] = se[r].Value();
      if (G) G[r] = sg[r].Value();
    }
  }
};

const kernels::Table& TableOf(const PairOptions& o) {
  return o.kernels ? *o.kernels : kernels::Best();
}

// Targets in a piece of work worth handing to a thread, for `per` pairs
// a target.
std::int64_t Grain(double per) {
  return static_cast<std::int64_t>(std::max(1.0, std::ceil(2e5 / std::max(per, 1.0))));
}

}  // namespace

void DirectSum(const Problem& pb, double* E, double* G, const PairOptions& options) {
  const kernels::Table& kt = TableOf(options);
  const int W = pb.W;
  ForPieces(options.threads, pb.M, Grain(static_cast<double>(pb.N)),
            [&](int, std::int64_t b, std::int64_t e) {
             Rows rows(W, G != nullptr);
             for (std::int64_t j = b; j < e; ++j)
               rows.Sum(kt, pb.y[j], 0, pb.N, pb.x, pb.q, nullptr, E + j * W, G ? G + j * W : nullptr);
           });
}

void WindowedSum(const Problem& pb, double cut, double* E, double* G, const PairOptions& options) {
  const kernels::Table& kt = TableOf(options);
  const int W = pb.W;
  const std::int64_t N = pb.N;
  // Sources in order, with their weights, and C[i]: the weights before i.
  std::vector<double> xs(N), qs(N * W);
  std::vector<Sum2> C((N + 1) * W);
  {
    const std::vector<std::uint32_t> order = OrderOf(pb.x, N);
    for (std::int64_t i = 0; i < N; ++i) {
      const std::int64_t at = order[i];
      xs[i] = pb.x[at];
      for (int r = 0; r < W; ++r) {
        qs[i * W + r] = pb.q[at * W + r];
        C[(i + 1) * W + r] = C[i * W + r];
        C[(i + 1) * W + r].Add(qs[i * W + r]);
      }
    }
  }
  // Targets in order too, so that the windows move one way through the
  // sources and every table is read in order.
  const std::vector<std::uint32_t> torder = OrderOf(pb.y, pb.M);
  // The pairs of many small windows go through the kernel together, in
  // blocks: a window's terms within a block are summed plainly, the blocks
  // with their rounding carried, as in Rows.
  ForPieces(options.threads, pb.M, Grain(64), [&](int, std::int64_t b, std::int64_t e) {
    const std::int64_t count = e - b;
    std::vector<Sum2> se(count * W), sg(G ? count * W : 0);
    std::vector<double> d(kBlock), f(kBlock), g(G ? kBlock : 0);
    std::vector<std::int64_t> source(kBlock), owner(kBlock);
    std::vector<double> acc_e(W), acc_g(W);
    std::int64_t filled = 0;
    auto flush = [&] {
      // erfc(0 - (x - y)) = erfc(y - x): the difference is negated exactly.
      kt.pairs(filled, 0.0, d.data(), f.data(), G ? g.data() : nullptr);
      for (std::int64_t k = 0; k < filled;) {
        const std::int64_t t = owner[k];
        std::fill(acc_e.begin(), acc_e.end(), 0.0), std::fill(acc_g.begin(), acc_g.end(), 0.0);
        for (; k < filled && owner[k] == t; ++k) {
          const double* qi = &qs[source[k] * W];
          for (int r = 0; r < W; ++r) {
            acc_e[r] += qi[r] * f[k];
            if (G) acc_g[r] += qi[r] * g[k];
          }
        }
        for (int r = 0; r < W; ++r) {
          se[t * W + r].Add(acc_e[r]);
          if (G) sg[t * W + r].Add(acc_g[r]);
        }
      }
      filled = 0;
    };
    std::int64_t lo = std::lower_bound(xs.begin(), xs.end(), pb.y[torder[b]] - cut) - xs.begin();
    std::int64_t hi = lo;
    for (std::int64_t t = 0; t < count; ++t) {
      const double y = pb.y[torder[b + t]];
      while (lo < N && xs[lo] < y - cut) ++lo;
      if (hi < lo) hi = lo;
      while (hi < N && xs[hi] <= y + cut) ++hi;
      // Twice the weights right of the window.
      for (int r = 0; r < W; ++r) se[t * W + r].Add(NearAndRight(C[N * W + r], C[hi * W + r], C[hi * W + r]));
      for (std::int64_t i = lo; i < hi; ++i) {
        d[filled] = xs[i] - y, source[filled] = i, owner[filled] = t;
        if (++filled == kBlock) flush();
      }
    }
    flush();
    for (std::int64_t t = 0; t < count; ++t) {
      const std::int64_t j = torder[b + t];
      for (int r = 0; r < W; ++r) {
        E[j * W + r] = se[t * W + r].Value();
        if (G) G[j * W + r] = sg[t * W + r].Value();
      }
    }
  });
}

double WindowCut(double b, bool gauss) {
  double cut = InverseErfc(std::min(b, 0.5));
  if (gauss) cut = std::max(cut, std::sqrt(-std::log(std::min(b, 0.5))));
  return cut;
}

}  // namespace erfcsum
