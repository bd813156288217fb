// The series' sparse drive: rows only for the intervals that hold points.
#include "exec/series.h"

#include "grid/grid.h"
#include "util/parallel.h"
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

// idx in the order of key, stably, over the bits that vary; nothing is
// done for keys already in order.
void SortByKey(std::vector<std::uint64_t>& key, std::vector<std::uint32_t>& idx) {
  const std::size_t count = key.size();
  if (std::is_sorted(key.begin(), key.end())) return;
  std::uint64_t top = 0;
  for (std::uint64_t k : key) top |= k;
  int bits = 0;
  while (bits < 64 && (top >> bits) != 0) ++bits;
  struct Entry {
    std::uint64_t key;
    std::uint32_t idx;
  };
  Buffer<Entry> a(count), spare(count);
  for (std::size_t i = 0; i < count; ++i) a[i] = {key[i], idx[i]};
  const Entry* sorted = RadixSort(a.data(), spare.data(), count, 0, bits, [](const Entry& e) { return e.key; });
  for (std::size_t i = 0; i < count; ++i) key[i] = sorted[i].key, idx[i] = sorted[i].idx;
}

// Points of one kind in interval order, in runs of one interval each.
struct Runs {
  std::vector<std::uint64_t> key;    // interval of each point, sorted
  std::vector<std::uint32_t> index;  // the point's place in the input
  std::vector<std::uint64_t> run_key;
  std::vector<std::int64_t> run_start;  // and a last entry: the count

  Runs(const double* v, std::int64_t count, double inv_w, double k_lo)
      : key(count), index(count) {
    for (std::int64_t i = 0; i < count; ++i) {
      // Not below 0: GridIndex is monotone and k_lo is that of the least point.
      key[i] = static_cast<std::uint64_t>(GridIndex(v[i], inv_w) - k_lo);
      index[i] = static_cast<std::uint32_t>(i);
    }
    SortByKey(key, index);
    for (std::int64_t i = 0; i < count; ++i) {
      if (i == 0 || key[i] != key[i - 1]) {
        run_key.push_back(key[i]);
        run_start.push_back(i);
      }
    }
    run_start.push_back(count);
  }
  std::size_t size() const { return run_key.size(); }
};

}  // namespace

// Only intervals that hold points exist: sources and targets are sorted by
// interval and walked together, each target interval seeing the source
// intervals within n of it, whose moments are formed as they come into
// reach and kept only while in reach.
struct SparsePoints::Sorted {
  Runs src, tgt;
  Sorted(const Problem& pb, double inv_w, double k_lo)
      : src(pb.x, pb.N, inv_w, k_lo), tgt(pb.y, pb.M, inv_w, k_lo) {}
};

SparsePoints::SparsePoints(const Series& s, const Problem& points, double k_lo)
    : sorted_(new Sorted(points, 1 / s.w, k_lo)), k_lo_(k_lo) {}

SparsePoints::~SparsePoints() = default;

void SparseSum(const Series& s, const Problem& pb, double* E, double* G,
               const kernels::Table& kt, double k_lo, int threads, Stop* stop) {
  SparsePoints(s, pb, k_lo).Sum(s, pb, E, G, kt, threads, stop);
}

void SparsePoints::Sum(const Series& s, const Problem& pb, double* E, double* G,
                       const kernels::Table& kt, int threads, Stop* stop) const {
  const Coefficients co(s, pb.W);
  const int W = pb.W, n = s.n, len = co.len, nb = co.nb;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(W) * len;
  const double w = s.w, two_h = 2 * s.h, half = 0.5 * w, k_lo = k_lo_;

  const Runs& src = sorted_->src;
  const Runs& tgt = sorted_->tgt;
  const std::size_t S = src.size();

  // C[g]: weights of the source intervals before run g.
  std::vector<Sum2> C((S + 1) * W);
  for (std::size_t g = 0; g < S; ++g) {
    for (int r = 0; r < W; ++r) C[(g + 1) * W + r] = C[g * W + r];
    for (std::int64_t i = src.run_start[g]; i < src.run_start[g + 1]; ++i)
      for (int r = 0; r < W; ++r)
        C[(g + 1) * W + r].Add(pb.q[static_cast<std::size_t>(src.index[i]) * W + r]);
  }

  // Each part of the target runs walks the sources on its own.
  auto walk = [&](int worker, std::int64_t t_begin, std::int64_t t_end) {
    // Rows of the runs in reach, run g in slot g mod (2n + 1): no two runs in
    // reach of one target interval are 2n + 1 or more runs apart.
    // No more slots than source runs: memory follows the points, with
    // each slot cleared when its run comes into reach.
    const int slots = static_cast<int>(std::min<std::size_t>(2 * n + 1, S));
    Buffer<double> ring(static_cast<std::size_t>(slots) * stride);
    Buffer<double> TE(stride), TG(stride);
    std::vector<double> QP(W);
    std::vector<const double*> rows(slots);
    std::vector<int> ds(slots);
    std::vector<double> phase(kChunk), qc(kChunk * W);

    // Runs [first, next) are in reach.
    std::size_t first = std::lower_bound(src.run_key.begin(), src.run_key.end(),
                                         tgt.run_key[t_begin] - std::min<std::uint64_t>(tgt.run_key[t_begin], n)) -
                        src.run_key.begin();
    std::size_t next = first;
    for (std::size_t t = t_begin; t < static_cast<std::size_t>(t_end); ++t) {
      if (t % 16 == 0) CheckStop(stop, worker);
      const std::uint64_t kt_key = tgt.run_key[t];
      const std::uint64_t from = kt_key >= static_cast<std::uint64_t>(n) ? kt_key - n : 0;
      while (first < S && src.run_key[first] < from) ++first;
      if (next < first) next = first;
      while (next < S && src.run_key[next] <= kt_key + n) {
        // Moments of run `next`, about its interval's centre.
        double* row = &ring[(next % slots) * stride];
        std::fill(row, row + stride, 0.0);
        const double base = (k_lo + static_cast<double>(src.run_key[next])) * w;
        // A run of many sources is taken in batches of at most s.flush,
        // each moved on, as in the dense drive.
        const std::int64_t size = src.run_start[next + 1] - src.run_start[next];
        const std::int64_t batch = std::min<std::int64_t>(s.flush, kChunk);
        std::unique_ptr<Carry> carry;
        if (size > batch) carry.reset(new Carry(1, stride, 0, static_cast<int>(batch)));
        for (std::int64_t c = src.run_start[next]; c < src.run_start[next + 1]; c += batch) {
          const std::int64_t m = std::min<std::int64_t>(batch, src.run_start[next + 1] - c);
          for (std::int64_t i = 0; i < m; ++i) {
            const std::size_t at = src.index[c + i];
            phase[i] = two_h * ((pb.x[at] - base) - half);
            for (int r = 0; r < W; ++r) qc[i * W + r] = pb.q[at * W + r];
          }
          kt.accumulate(m, phase.data(), qc.data(), W, nullptr, row, 0, nb, nullptr);
          if (carry) carry->MoveAll(row, nullptr);
        }
        if (carry) carry->Finish(row, nullptr);
        ++next;
      }
      int count = 0;
      for (std::size_t g = first; g < next; ++g) {
        rows[count] = &ring[(g % slots) * stride];
        ds[count] = static_cast<int>(static_cast<std::int64_t>(src.run_key[g] - kt_key));
        ++count;
      }
      co.Combine(count, rows.data(), ds.data(), E ? TE.data() : nullptr, G ? TG.data() : nullptr);
      for (int r = 0; r < W; ++r)
        QP[r] = NearAndRight(C[S * W + r], C[first * W + r], C[next * W + r]);

      const double base = (k_lo + static_cast<double>(kt_key)) * w;
      for (std::int64_t c = tgt.run_start[t]; c < tgt.run_start[t + 1]; c += kChunk) {
        const std::int64_t m = std::min(kChunk, tgt.run_start[t + 1] - c);
        for (std::int64_t i = 0; i < m; ++i)
          phase[i] = two_h * ((pb.y[tgt.index[c + i]] - base) - half);
        kt.evaluate(m, phase.data(), W, nullptr, TE.data(), TG.data(), 0, nb,
                    QP.data(), &tgt.index[c], E, G);
      }
    }
  };
  const std::int64_t runs = static_cast<std::int64_t>(tgt.size());
  ForPieces(threads, runs, std::max<std::int64_t>(1, runs * kGrain / pb.M), walk);
}

}  // namespace erfcsum
