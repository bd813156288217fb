#include "pair_sums.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "parallel.h"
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

WindowGrid::WindowGrid(double lo_, double hi, double cut, double points) : lo(lo_) {
  const double most = std::min(2 * points + 64, 4194304.0);
  width = std::max(cut, (hi - lo) / most);
  inv = 1 / width;
  cells = static_cast<std::int64_t>((hi - lo) * inv) + 1;
}

void WindowedSum(const Problem& pb, double cut, double* E, double* G, const PairOptions& options) {
  const kernels::Table& kt = TableOf(options);
  const int W = pb.W;
  const std::int64_t N = pb.N;
  double lo = pb.lo, hi = pb.hi;
  if (!(lo <= hi)) {
    lo = INFINITY, hi = -INFINITY;
    Bounds(pb.x, pb.N, &lo, &hi, options.threads);
    Bounds(pb.y, pb.M, &lo, &hi, options.threads);
  }
  // The sources by cell (a counting sort: no order within a cell). Memory
  // is the cost here: a fresh page costs more than the work on its values.
  const WindowGrid grid(lo, hi, cut, static_cast<double>(N + pb.M));
  const std::int64_t K = grid.cells;
  const std::vector<std::uint32_t> start = CellStarts(grid, pb.x, N);
  std::vector<double> xs(N), qs(N * W);
  {
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (std::int64_t i = 0; i < N; ++i) {
      const std::int64_t at = next[grid.Cell(pb.x[i])]++;
      xs[at] = pb.x[i];
      for (int r = 0; r < W; ++r) qs[at * W + r] = pb.q[i * W + r];
    }
  }
  // C[i]: the weights of the sources before place i.
  std::vector<Sum2> C((N + 1) * W);
  for (std::int64_t i = 0; i < N; ++i)
    for (int r = 0; r < W; ++r) C[(i + 1) * W + r] = C[i * W + r], C[(i + 1) * W + r].Add(qs[i * W + r]);
  // Targets by cell too, so that every table is read in order; their
  // values gathered with them.
  std::vector<std::uint32_t> torder(pb.M);
  std::vector<double> ys(pb.M);
  {
    std::vector<std::uint32_t> next = CellStarts(grid, pb.y, pb.M);
    for (std::int64_t j = 0; j < pb.M; ++j) {
      const std::int64_t at = next[grid.Cell(pb.y[j])]++;
      torder[at] = static_cast<std::uint32_t>(j), ys[at] = pb.y[j];
    }
  }
  // Each target takes erfc exactly for the sources of its cell and of the
  // two beside it, every one within one cell width, at least cut, of it;
  // the sources further right count as 2, further left as 0. The pairs of
  // many targets go through the kernel together, in blocks: a target's
  // terms within a block are summed plainly, the blocks with their rounding
  // carried, as in Rows. A target's sums take a slot only while some of its
  // pairs wait in the block: no more slots than the block holds, plus one.
  ForPieces(options.threads, pb.M, Grain(64), [&](int, std::int64_t b, std::int64_t e) {
    const std::int64_t slots = kBlock + 1;
    std::vector<Sum2> se(slots * W), sg(G ? slots * W : 0);
    std::vector<std::int64_t> target_of(slots);
    std::vector<double> d(kBlock), f(kBlock), g(G ? kBlock : 0);
    std::vector<std::int64_t> source(kBlock), owner(kBlock);
    std::vector<double> acc_e(W), acc_g(W), right(W);
    std::int64_t filled = 0, used = 0, open = -1;  // open: the slot of the current target
    auto write = [&](std::int64_t slot) {
      const std::int64_t j = torder[target_of[slot]];
      for (int r = 0; r < W; ++r) {
        E[j * W + r] = se[slot * W + r].Value();
        if (G) G[j * W + r] = sg[slot * W + r].Value();
      }
    };
    // Every target with pairs in the block but the open one is then done.
    auto flush = [&] {
      // erfc(0 - (x - y)) = erfc(y - x): the difference is negated exactly.
      kt.pairs(filled, 0.0, d.data(), f.data(), G ? g.data() : nullptr);
      for (std::int64_t k = 0; k < filled;) {
        const std::int64_t slot = owner[k];
        std::fill(acc_e.begin(), acc_e.end(), 0.0), std::fill(acc_g.begin(), acc_g.end(), 0.0);
        for (; k < filled && owner[k] == slot; ++k) {
          const double* qi = &qs[source[k] * W];
          for (int r = 0; r < W; ++r) {
            acc_e[r] += qi[r] * f[k];
            if (G) acc_g[r] += qi[r] * g[k];
          }
        }
        for (int r = 0; r < W; ++r) {
          se[slot * W + r].Add(acc_e[r]);
          if (G) sg[slot * W + r].Add(acc_g[r]);
        }
      }
      for (std::int64_t slot = 0; slot < used; ++slot)
        if (slot != open) write(slot);
      if (open > 0) {
        for (int r = 0; r < W; ++r) {
          se[r] = se[open * W + r];
          if (G) sg[r] = sg[open * W + r];
        }
        target_of[0] = target_of[open], open = 0;
      }
      used = open < 0 ? 0 : 1;
      filled = 0;
    };
    for (std::int64_t t = b; t < e; ++t) {
      const double y = ys[t];
      const std::int64_t c = grid.Cell(y);
      const std::int64_t from = start[std::max<std::int64_t>(0, c - 1)], to = start[std::min(K, c + 2)];
      for (int r = 0; r < W; ++r) right[r] = NearAndRight(C[N * W + r], C[to * W + r], C[to * W + r]);
      if (from == to) {
        // No pairs: the weights beyond are all.
        const std::int64_t j = torder[t];
        for (int r = 0; r < W; ++r) {
          E[j * W + r] = right[r];
          if (G) G[j * W + r] = 0;
        }
        continue;
      }
      open = used++;
      target_of[open] = t;
      for (int r = 0; r < W; ++r) {
        se[open * W + r] = Sum2(), se[open * W + r].Add(right[r]);
        if (G) sg[open * W + r] = Sum2();
      }
      for (std::int64_t i = from; i < to; ++i) {
        d[filled] = xs[i] - y, source[filled] = i, owner[filled] = open;
        if (++filled == kBlock) flush();
      }
      // Its pairs wait in the block, or were all taken by a flush just now.
      if (filled == 0) write(open), used = 0;
      open = -1;
    }
    flush();
  });
}

// start[c]: how many of the count values lie in the cells before c, for
// c = 0 .. cells (a counting sort's first half).
std::vector<std::uint32_t> CellStarts(const WindowGrid& grid, const double* v, std::int64_t count) {
  std::vector<std::uint32_t> start(grid.cells + 1, 0);
  for (std::int64_t i = 0; i < count; ++i) ++start[grid.Cell(v[i]) + 1];
  for (std::int64_t c = 0; c < grid.cells; ++c) start[c + 1] += start[c];
  return start;
}

double WindowCut(double b, bool gauss) {
  double cut = InverseErfc(std::min(b, 0.5));
  if (gauss) cut = std::max(cut, std::sqrt(-std::log(std::min(b, 0.5))));
  return cut;
}

}  // namespace erfcsum
