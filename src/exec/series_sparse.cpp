// The series' sparse drive: rows only for the intervals that hold points,
// and none at all for intervals that hold so few sources that their pairs
// with the targets in reach cost less exactly than through moments.
#include "exec/series.h"

#include "choice/choice.h"
#include "exec/pair_rows.h"
#include "grid/grid.h"
#include "util/parallel.h"
#include "util/prefetch.h"
#include "util/radix.h"
#include "util/scratch.h"
#include "util/sum2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "exec/rows.h"

namespace erfcsum {

using rows::Coefficients;
using rows::kChunk;
using rows::kGrain;

namespace {

// Points of one kind in interval order, in runs of one interval each, the
// values in that order beside their places in the input. Its memory is
// the kept working memory: a call's sorts touch no fresh pages.
struct Runs {
  std::size_t runs = 0;
  Buffer<std::uint32_t> index;  // the point's place in the input
  Buffer<double> v;             // its value
  Buffer<std::uint64_t> run_key{1};
  Buffer<std::int64_t> run_start{1};  // and a last entry: the count

  // At most 12 bytes a point stay, and 16 more while it is sorted (40
  // where the intervals need more than 32 bits): the runs are counted
  // before their tables are had, and the keys are made where they are
  // sorted. Both kinds then fit the kept memory at 1e6 points, where 52
  // bytes a point each were fresh pages on every call.
  Runs(const double* x, std::int64_t count, double inv_w, double k_lo) : index(count), v(count) {
    // Interval and place in one word while the intervals need at most 32
    // bits (half the bytes to sort), else side by side.
    std::uint64_t top = 0;
    Buffer<std::uint64_t> a(count);
    for (std::int64_t i = 0; i < count; ++i) {
      // Not below 0: GridIndex is monotone and k_lo is that of the least point.
      a[i] = static_cast<std::uint64_t>(GridIndex(x[i], inv_w) - k_lo);
      top |= a[i];
    }
    int bits = 0;
    while (bits < 64 && (top >> bits) != 0) ++bits;
    if (bits <= 32) {
      Buffer<std::uint64_t> spare(count);
      bool sorted = true;
      for (std::int64_t i = 0; i < count; ++i) {
        a[i] = a[i] << 32 | static_cast<std::uint64_t>(i);
        sorted = sorted && (i == 0 || a[i - 1] < a[i]);
      }
      const std::uint64_t* s =
          sorted ? a.data() : RadixSort(a.data(), spare.data(), count, 32, bits, [](std::uint64_t e) { return e; });
      for (std::int64_t i = 0; i < count; ++i) index[i] = static_cast<std::uint32_t>(s[i]);
      Finish(x, count, [&](std::int64_t i) { return s[i] >> 32; });
      return;
    }
    struct Entry {
      std::uint64_t key, idx;
    };
    Buffer<Entry> e(count), e_spare(count);
    for (std::int64_t i = 0; i < count; ++i) e[i] = {a[i], static_cast<std::uint64_t>(i)};
    const Entry* s = RadixSort(e.data(), e_spare.data(), count, 0, bits, [](const Entry& t) { return t.key; });
    for (std::int64_t i = 0; i < count; ++i) index[i] = static_cast<std::uint32_t>(s[i].idx);
    Finish(x, count, [&](std::int64_t i) { return s[i].key; });
  }
  // The values gathered, and the runs of the sorted keys.
  template <typename Key>
  void Finish(const double* x, std::int64_t count, Key sorted_key) {
    // Read at random over x: each value asked for 32 places ahead.
    for (std::int64_t i = 0; i < count; ++i) {
      if (i + 32 < count) Prefetch(x + index[i + 32]);
      v[i] = x[index[i]];
    }
    std::size_t counted = 0;
    for (std::int64_t i = 0; i < count; ++i) counted += i == 0 || sorted_key(i) != sorted_key(i - 1);
    Buffer<std::uint64_t> keys(counted);
    Buffer<std::int64_t> starts(counted + 1);
    std::uint64_t last = 0;
    for (std::int64_t i = 0; i < count; ++i) {
      const std::uint64_t k = sorted_key(i);
      if (i == 0 || k != last) keys[runs] = k, starts[runs++] = i, last = k;
    }
    starts[runs] = count;
    run_key.swap(keys), run_start.swap(starts);
  }
  std::size_t size() const { return runs; }
  std::int64_t Count(std::size_t g) const { return run_start[g + 1] - run_start[g]; }
};

}  // namespace

// Sources and targets sorted by interval, and which source intervals take
// their near pairs exactly (light) and which through moments (heavy): a
// source interval is light when its pairs with the targets within n
// intervals cost less than its moments, their combining into each target
// interval in reach and the series at those targets would. Both give each
// near pair its erfc to within the series' bound, so the choice is one of
// speed alone.
struct SparsePoints::Sorted {
  Runs src, tgt;
  Buffer<char> heavy;   // by source run
  Buffer<char> series;  // by target run: a heavy source run in reach
  std::int64_t heavy_runs = 0, light_pairs = 0;

  Sorted(const Series& s, const Problem& pb, double inv_w, double k_lo)
      : src(pb.x, pb.N, inv_w, k_lo), tgt(pb.y, pb.M, inv_w, k_lo), heavy(src.size()), series(tgt.size()) {
    const Costs& c = CostsOf(kernels::Best());
    const double nb = s.p / 4, W = pb.W;
    const double pair = c.pair + (W - 1) * c.pair_row;
    const double moment = c.series.point + nb * (c.series.source + (W - 1) * c.series.source_row);
    const double table = nb * W * c.series.table;
    const double target = c.series.point + nb * (c.series.target + (W - 1) * c.series.target_row);
    const std::size_t S = src.size(), T = tgt.size();
    const std::uint64_t n = static_cast<std::uint64_t>(s.n);
    // Targets before each target run, for the counts in reach.
    const std::int64_t* before = tgt.run_start.data();
    std::size_t a = 0, b = 0;  // target runs [a, b) within n of source run g
    for (std::size_t g = 0; g < S; ++g) {
      const std::uint64_t k = src.run_key[g];
      while (a < T && tgt.run_key[a] + n < k) ++a;
      if (b < a) b = a;
      while (b < T && tgt.run_key[b] <= k + n) ++b;
      const double count = static_cast<double>(src.Count(g)), targets = static_cast<double>(before[b] - before[a]);
      // Heavy, the targets in reach are taken by the series, which many of
      // them would be for other intervals: half their cost counted.
      const double exact = count * targets * pair;
      const double moments = count * moment + static_cast<double>(b - a) * table + 0.5 * targets * target;
      heavy[g] = targets > 0 && moments < exact;
      heavy_runs += heavy[g];
      if (!heavy[g]) light_pairs += static_cast<std::int64_t>(count * targets);
    }
    a = b = 0;  // source runs [a, b) within n of target run t
    for (std::size_t t = 0; t < T; ++t) {
      const std::uint64_t k = tgt.run_key[t];
      while (a < S && src.run_key[a] + n < k) ++a;
      if (b < a) b = a;
      while (b < S && src.run_key[b] <= k + n) ++b;
      series[t] = 0;
      for (std::size_t g = a; g < b && !series[t]; ++g) series[t] = heavy[g];
    }
  }
};

SparsePoints::SparsePoints(const Series& s, const Problem& points, double k_lo)
    : sorted_(new Sorted(s, points, 1 / s.w, k_lo)), k_lo_(k_lo) {}

SparsePoints::~SparsePoints() = default;

void SparseSum(const Series& s, const Problem& pb, double* E, double* G,
               const kernels::Table& kt, double k_lo, int threads, Stop* stop) {
  SparsePoints(s, pb, k_lo).Sum(s, pb, E, G, kt, threads, stop);
}

void SparsePoints::Sum(const Series& s, const Problem& pb, double* E, double* G,
                       const kernels::Table& kt, int threads, Stop* stop) const {
  const Coefficients co(s, pb.W);
  const int W = pb.W, len = co.len, nb = co.nb;
  const std::uint64_t n = static_cast<std::uint64_t>(s.n);
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(W) * len;
  const double w = s.w, two_h = 2 * s.h, half = 0.5 * w, k_lo = k_lo_;
  const bool gauss = G != nullptr, erfc = E != nullptr;  // E or G may be null

  const Sorted& so = *sorted_;
  const Runs& src = so.src;
  const Runs& tgt = so.tgt;
  const std::size_t S = src.size();

  // The sources' weights in their sorted order.
  Buffer<double> qs(static_cast<std::size_t>(pb.N) * W);
  for (std::int64_t i = 0; i < pb.N; ++i) {
    const double* q = pb.q + static_cast<std::size_t>(src.index[i]) * W;
    for (int r = 0; r < W; ++r) qs[i * W + r] = q[r];
  }
  // A[g]: weights of the source runs before run g; H[g]: of the heavy ones.
  // Plain within a run of at most kLeastFlush sources, compensated across.
  Buffer<Sum2> A((S + 1) * W), H((S + 1) * W);
  for (int r = 0; r < W; ++r) A[r] = Sum2(), H[r] = Sum2();
  for (std::size_t g = 0; g < S; ++g) {
    Sum2 *a = &A[g * W], *h = &H[g * W];
    const std::int64_t i0 = src.run_start[g], i1 = src.run_start[g + 1];
    for (int r = 0; r < W; ++r) {
      Sum2 part;
      if (i1 - i0 <= kLeastFlush) {
        double plain = 0;
        for (std::int64_t i = i0; i < i1; ++i) plain += qs[i * W + r];
        part.s = plain;
      } else {
        for (std::int64_t i = i0; i < i1; ++i) part.Add(qs[i * W + r]);
      }
      a[W + r] = a[r], h[W + r] = h[r];
      a[W + r].Add(part);
      if (so.heavy[g]) h[W + r].Add(part);
    }
  }
  // The heavy near sources once (their moments stand for 1 - erfc) and all
  // those right of the reach twice: H(b) - H(a) + 2 (A(S) - A(b)). Taken
  // plainly from the compensated sums: a few roundings of sums no larger
  // than sum(abs(q)).
  auto base_of = [&](std::size_t a, std::size_t b, int r) {
    const Sum2 &all = A[S * W + r], &right = A[b * W + r], &hb = H[b * W + r], &ha = H[a * W + r];
    return 2 * ((all.s - right.s) + (all.c - right.c)) + ((hb.s - ha.s) + (hb.c - ha.c));
  };

  // Target runs go in blocks: the moments of the heavy source runs in reach
  // of a block are formed into a table of the block's own, each target run
  // combines those in its reach, and then all the block's targets are taken
  // a chunk at a time. Sources of runs at a block's edges may be formed
  // twice; the table stays within the core's caches.
  const std::int64_t block_runs = std::max<std::int64_t>(4, 32768 / (stride * (2 * s.n + 1)));
  auto walk = [&](int worker, std::int64_t t_begin, std::int64_t t_end) {
    std::vector<double> B, TE(erfc ? static_cast<std::size_t>(block_runs) * stride : 0),
        TG(gauss ? static_cast<std::size_t>(block_runs) * stride : 0), QP(block_runs * W);
    std::vector<std::int32_t> slot;
    std::vector<std::size_t> first(block_runs), next(block_runs);
    std::vector<const double*> rows(2 * s.n + 1);
    std::vector<int> ds(2 * s.n + 1);
    Buffer<double> phase(kChunk), qc(kChunk * W);
    Buffer<std::int32_t> key(kChunk);
    Buffer<std::uint32_t> place(kChunk);
    // The pairs of light sources: differences x - y, a block of them, for
    // the targets who[0 .. targets), each up to upto[] in the block.
    std::vector<double> d(pairs::kBlock), f(pairs::kBlock), g(gauss ? pairs::kBlock : 0), acc(W);
    std::vector<std::int64_t> at(pairs::kBlock), from(pairs::kBlock), upto(pairs::kBlock);
    std::vector<std::uint32_t> who(pairs::kBlock);
    std::vector<Sum2> se(W), sg(W);
    std::int64_t filled = 0, targets = 0;
    // Pairs [c, e) of the block added to target j's sums; sources contiguous
    // in the sorted order share their weight rows' run.
    auto add = [&](std::int64_t c, std::int64_t e, std::size_t j) {
      if (W == 1 && e - c <= pairs::kRun) {
        // Few terms: summed plainly, as the windowed sum does.
        double se1 = 0, sg1 = 0;
        for (std::int64_t k = c; k < e; ++k) {
          if (erfc) se1 += qs[at[k]] * f[k];
          if (gauss) sg1 += qs[at[k]] * g[k];
        }
        if (erfc) E[j] += se1;
        if (gauss) G[j] += sg1;
        return;
      }
      for (int r = 0; r < W; ++r) se[r] = Sum2(), sg[r] = Sum2();
      if (erfc)
        for (int r = 0; r < W; ++r) se[r].Add(E[j * W + r]);
      if (gauss)
        for (int r = 0; r < W; ++r) sg[r].Add(G[j * W + r]);
      for (std::int64_t k = c; k < e;) {
        std::int64_t z = k + 1;
        while (z < e && at[z] == at[z - 1] + 1) ++z;
        if (erfc) pairs::Dot(z - k, &f[k], &qs[at[k] * W], W, acc.data(), se.data());
        if (gauss) pairs::Dot(z - k, &g[k], &qs[at[k] * W], W, acc.data(), sg.data());
        k = z;
      }
      for (int r = 0; r < W; ++r) {
        if (erfc) E[j * W + r] = se[r].Value();
        if (gauss) G[j * W + r] = sg[r].Value();
      }
    };
    auto TakePairs = [&]() {
      if (filled > 0) kt.pairs(filled, 0.0, d.data(), erfc ? f.data() : nullptr, gauss ? g.data() : nullptr);
      for (std::int64_t k = 0, c = 0; k < targets; c = upto[k++]) add(c, upto[k], who[k]);
      filled = targets = 0;
    };
    // A target with more pairs than a block, a block at a time, its sums
    // carried across blocks in E and G (compensated within each block).
    auto Alone = [&](double y, std::size_t j, std::int64_t total) {
      TakePairs();
      for (std::int64_t c0 = 0; c0 < total; c0 += pairs::kBlock) {
        const std::int64_t m = std::min<std::int64_t>(pairs::kBlock, total - c0);
        for (std::int64_t c = 0; c < m; ++c) d[c] = src.v[from[c0 + c]] - y, at[c] = from[c0 + c];
        kt.pairs(m, 0.0, d.data(), erfc ? f.data() : nullptr, gauss ? g.data() : nullptr);
        add(0, m, j);
      }
    };

    std::size_t a = std::lower_bound(src.run_key.data(), src.run_key.data() + S,
                                     tgt.run_key[t_begin] - std::min<std::uint64_t>(tgt.run_key[t_begin], n)) -
                    src.run_key.data();
    std::size_t b = a;
    for (std::int64_t t0 = t_begin; t0 < t_end; t0 += block_runs) {
      CheckStop(stop, worker);
      const std::int64_t t1 = std::min(t_end, t0 + block_runs);
      // Source runs [first, next) within n of each target run.
      for (std::int64_t t = t0; t < t1; ++t) {
        const std::uint64_t k = tgt.run_key[t];
        while (a < S && src.run_key[a] + n < k) ++a;
        if (b < a) b = a;
        while (b < S && src.run_key[b] <= k + n) ++b;
        first[t - t0] = a, next[t - t0] = b;
      }
      const std::size_t g0 = first[0], g1 = next[t1 - t0 - 1];
      // Slots of the heavy runs among [g0, g1), and their moments.
      slot.assign(g1 - g0, -1);
      std::int32_t slots = 0;
      for (std::size_t gr = g0; gr < g1; ++gr)
        if (so.heavy[gr]) slot[gr - g0] = slots++;
      if (slots > 0) {
        B.assign(static_cast<std::size_t>(slots) * stride, 0.0);
        // At most s.flush terms of a row plainly, as in the dense drive.
        Carry carry(slots, stride, 0, s.flush);
        const std::int64_t batch = std::min<std::int64_t>(s.flush, kChunk);
        std::int64_t m = 0;
        auto flush = [&]() {
          kt.accumulate(m, phase.data(), qc.data(), W, key.data(), B.data(), stride, nb, nullptr);
          carry.CountAll(key.data(), m, B.data(), nullptr);
          m = 0;
        };
        for (std::size_t gr = g0; gr < g1; ++gr) {
          if (!so.heavy[gr]) continue;
          const double centre = (k_lo + static_cast<double>(src.run_key[gr])) * w;
          for (std::int64_t i = src.run_start[gr]; i < src.run_start[gr + 1]; ++i) {
            phase[m] = two_h * ((src.v[i] - centre) - half);
            for (int r = 0; r < W; ++r) qc[m * W + r] = qs[i * W + r];
            key[m++] = slot[gr - g0];
            if (m == batch) flush();
          }
        }
        if (m > 0) flush();
        carry.Finish(B.data(), nullptr);
      }
      // Each target run's combined row and base.
      for (std::int64_t t = t0; t < t1; ++t) {
        const std::size_t fa = first[t - t0], fb = next[t - t0];
        if (so.series[t]) {
          int count = 0;
          for (std::size_t gr = fa; gr < fb; ++gr) {
            if (!so.heavy[gr]) continue;
            rows[count] = &B[static_cast<std::size_t>(slot[gr - g0]) * stride];
            ds[count] = static_cast<int>(static_cast<std::int64_t>(src.run_key[gr] - tgt.run_key[t]));
            ++count;
          }
          co.Combine(kt, count, rows.data(), ds.data(), erfc ? &TE[(t - t0) * stride] : nullptr,
                     gauss ? &TG[(t - t0) * stride] : nullptr);
        }
        for (int r = 0; r < W; ++r) QP[(t - t0) * W + r] = base_of(fa, fb, r);
      }
      // The series at the targets of runs that have one; the base alone at
      // the others.
      std::int64_t m = 0;
      auto evaluate = [&]() {
        kt.evaluate(m, phase.data(), W, key.data(), TE.data(), TG.data(), stride, nb, QP.data(), place.data(),
                    E, G);
        m = 0;
      };
      for (std::int64_t t = t0; t < t1; ++t) {
        const std::int64_t lo = tgt.run_start[t], hi = tgt.run_start[t + 1];
        if (!so.series[t]) {
          for (std::int64_t i = lo; i < hi; ++i) {
            const std::size_t j = tgt.index[i];
            if (erfc)
              for (int r = 0; r < W; ++r) E[j * W + r] = QP[(t - t0) * W + r];
            if (gauss)
              for (int r = 0; r < W; ++r) G[j * W + r] = 0;
          }
          continue;
        }
        const double centre = (k_lo + static_cast<double>(tgt.run_key[t])) * w;
        for (std::int64_t i = lo; i < hi; ++i) {
          phase[m] = two_h * ((tgt.v[i] - centre) - half);
          key[m] = static_cast<std::int32_t>(t - t0), place[m] = tgt.index[i];
          if (++m == kChunk) evaluate();
        }
      }
      if (m > 0) evaluate();
      // The light sources in reach of each target, exactly.
      for (std::int64_t t = t0; t < t1; ++t) {
        const std::size_t fa = first[t - t0], fb = next[t - t0];
        // The light sources in reach, one after another.
        std::int64_t total = 0;
        for (std::size_t gr = fa; gr < fb; ++gr) {
          if (so.heavy[gr]) continue;
          for (std::int64_t k = src.run_start[gr]; k < src.run_start[gr + 1]; ++k) {
            if (total == static_cast<std::int64_t>(from.size())) from.resize(2 * from.size());
            from[total++] = k;
          }
        }
        if (total == 0) continue;
        for (std::int64_t i = tgt.run_start[t]; i < tgt.run_start[t + 1]; ++i) {
          const double y = tgt.v[i];
          const std::uint32_t j = tgt.index[i];
          if (total > pairs::kBlock) {
            Alone(y, j, total);
            continue;
          }
          if (filled + total > pairs::kBlock) TakePairs();
          // erfc(0 - (x - y)) = erfc(y - x): the difference is negated exactly.
          for (std::int64_t c = 0; c < total; ++c) d[filled + c] = src.v[from[c]] - y, at[filled + c] = from[c];
          who[targets] = j, upto[targets++] = filled += total;
        }
      }
      TakePairs();
    }
  };
  const std::int64_t runs = static_cast<std::int64_t>(tgt.size());
  ForPieces(threads, runs, std::max<std::int64_t>(1, runs * kGrain / pb.M), walk);
}

}  // namespace erfcsum
