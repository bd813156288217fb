#include "choice/choice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <unistd.h>
#endif

#include "exec/exact.h"
#include "exec/mixed.h"
#include "exec/pair_rows.h"
#include "exec/rows.h"
#include "exec/series.h"
#include "grid/grid.h"
#include "util/parallel.h"
#include "util/radix.h"
#include "util/scratch.h"

namespace erfcsum {
namespace {

// Seconds measured by bench/methods_bench on one core of the machines we
// build on (AVX2 and FMA), fitted on forced runs from 1e2 to 1e6 points.
// The portable kernels were measured against them with the same program:
// their pairs take 3.5 times as long, the series' arithmetic (a sine and a
// cosine a point from the library, and scalar blocks) 7.5 times; what
// memory and sorting cost is the same for both.
constexpr Costs kAvx2{
    3e-9,     // pair: a piecewise polynomial by rows of coefficients, 4 lanes
    2.5e-9,   // pair_gauss: its second polynomial
    0.6e-9,   // pair_row: a multiply-add a further row
    40e-9,    // target: the direct sum's blocks and compensated carries of a target
    5e-9,     // target_row
    3e-6,     // window_call: the grid and the kept buffers
    15e-9,    // window_point: 3 radix passes over 16-byte entries, and the suffix sums
    3e-9,     // window_row: the weights gathered and summed for a further row
    8e-9,     // window_target: the walk's pointers and the block of its pairs
    10e-9,    // window_target_row: a compensated sum a row, set up, carried and read
    {5.5e-9,  // series.point: locating a point, its sine, cosine and first block
     1.07e-9, // series.source: 8 multiply-adds into the row of its interval
     1.26e-9, // series.source_row
     0.43e-9, // series.target: 8 multiply-adds against its combined row
     0.82e-9, // series.target_row
     1.1e-9,  // series.target_gauss: G's 8 more
     1.43e-9, // series.target_row_gauss
     2.5e-9}, // series.table: a combined row's complex products, a source interval in reach
    3e-6,     // series_call: the coefficients and tables of a call
    9e-9,     // sparse_point: its key, the radix passes, the walk
    0.4e-9, 0.8e-9, 0.5e-9, 0.8e-9, 1.1e-9,  // sparse blocks: rows and targets by the chunk
    40e-9,    // run: a run's bookkeeping, its slot in its block's table and its weight sums
    2e-9,     // run_block: the run's combined row, a block
    5e-9,     // run_row: and each further row of weights
};
constexpr double kGenericPairs = 7, kGenericSeries = 7.5;
constexpr Costs kGeneric{
    kAvx2.pair * kGenericPairs, kAvx2.pair_gauss * kGenericPairs, kAvx2.pair_row, kAvx2.target,
    kAvx2.target_row, kAvx2.window_call, kAvx2.window_point, kAvx2.window_row, kAvx2.window_target,
    kAvx2.window_target_row,
    {kAvx2.series.point * kGenericSeries, kAvx2.series.source * kGenericSeries,
     kAvx2.series.source_row * kGenericSeries, kAvx2.series.target * kGenericSeries,
     kAvx2.series.target_row * kGenericSeries, kAvx2.series.target_gauss * kGenericSeries,
     kAvx2.series.target_row_gauss * kGenericSeries, kAvx2.series.table},
    kAvx2.series_call, kAvx2.sparse_point,
    kAvx2.sparse_source_row * kGenericSeries, kAvx2.sparse_target * kGenericSeries,
    kAvx2.sparse_target_row * kGenericSeries, kAvx2.sparse_gauss * kGenericSeries,
    kAvx2.sparse_gauss_row * kGenericSeries, kAvx2.run, kAvx2.run_block, kAvx2.run_row,
};

// What memory costs, whatever the kernels.
constexpr double kFreshByte = 0.75e-9;  // a byte of memory new to the process: its page fault and clearing
constexpr double kSortBytes = 24;       // a point of the series' sorts, points taken apart
constexpr double kMiss = 125e-9;        // a point whose tables have left the last cache: its random reads
constexpr double kWindowMiss = 10e-9;   // a point of the windowed sum then: its sorts stream
constexpr double kNearByte = 0.02e-9;   // a byte of the sparse drive's rows while they stay in cache
constexpr double kFarByte = 0.15e-9;    // and once they do not: a memory transfer
constexpr double kHistogram = 2e-9;     // a point of the counts the choice takes
// The blocked drive, measured by bench/layout_bench: a point filed (its
// interval, count and copy), an interval of the span (what the choice of
// its series counts), an interval that holds targets (its combined row,
// base and clearing), and a block that holds targets (its rows cleared and
// its weights' prefix).
constexpr double kFilePoint = 8e-9;
constexpr double kBlockedInterval = 2e-9;
constexpr double kBlockedRow = 50e-9;
constexpr double kBlockedBlock = 4e-6;

// What the blocked drive costs beyond the dense drive's model of s: at
// least its filing, which needs no count of the points.
double BlockedFiling(const Summary& pts) { return kFilePoint * (pts.N + pts.M); }
double BlockedExtra(const Series& s, const Summary& pts, bool gauss) {
  const double targets = pts.Occupied(s, false);
  const double blocks = Span(s, pts.lo, pts.hi) / std::ldexp(1.0, BlockShift(s, static_cast<int>(pts.W), gauss));
  return BlockedFiling(pts) + kBlockedRow * targets + kBlockedBlock * std::min(blocks + 1, targets);
}
// A byte of the dense drive's rows beyond the last cache, each point (see
// ChooseMethod): E alone and E and G at 1e6 over [0, 1e5] cost 0.54-0.59
// ns a point a megabyte of rows beyond the first choice's costs.
constexpr double kRowByte = 0.57e-15;
// Points from which the sparse drive is costed with wider intervals too.
constexpr double kWideRunsLeast = 1e5;
constexpr double kThreadStart = 10e-6;  // a thread of a call: about 2.5 us a parallel loop to wake it, 4 loops
// The sparse drive where its intervals are light, measured by
// bench/layout_bench and methods_bench: a point's gathers and scattered
// result, a run's walk and base, and each further weight row of a run (its
// compensated weight sums, and the pairs' carried sums).
constexpr double kLightPoint = 25e-9;
constexpr double kLightRun = 20e-9;
constexpr double kLightRow = 30e-9;
// A value or weight row gathered into sorted order, from memory (a quarter
// of it while in cache).
constexpr double kGather = 8e-9;
// And a point of the sparse drive beyond its sort, its runs and its result
// written out of order, once its values outgrow the core's own caches.
constexpr double kRunPoint = 20e-9;
constexpr double kCoreCache = 2e6;
// The mixed sum beyond the windowed sum's work: a value of a group's points
// copied out and its result added back, and a group's own series call.
constexpr double kMixedCopy = 4e-9;
constexpr double kMixedGroup = 20e-6;
constexpr double kMixedMargin = 0.5;
// The bulk apart: from this many points, or at any size where the best
// other method costs more than kBulkDear seconds a point (pairs that no
// linear method takes: a crowd beside tails the series cannot take, 3e4
// points, had taken the windowed sum 4.4 s), sampled by kBulkSample of
// each kind (more on large calls), a point's share of its passes (sources
// and targets taken apart, the tails' results added in), and the margin
// by which it must beat the others.
constexpr double kBulkLeast = 1e5, kBulkDear = 1e-6;
constexpr std::int64_t kBulkSample = 512;
constexpr double kBulkPoint = 4e-9;
constexpr double kBulkMargin = 0.7;
// The tails' tables (a source's value, key, weight and weights on) that
// the targets walked in their own order read at random: beyond this, the
// targets beyond the bulk are sorted by cell first (on 1e6 points, 2.5e5
// tail sources took the walk in the targets' order 65 ms, 11e3 took 16;
// within it, on 1e5 points, sorting them cost more than it saved).
constexpr double kTailBytes = 32, kBulkTails = 2 << 20;

// The share of random reads that the per-point costs above leave out for
// tables of `bytes`: none up to kFitted last caches, all from three times
// as many. The costs were fitted with none counted on tables of up to 1e6
// points (80 MB, two and a half last caches here), and foresee those.
constexpr double kFitted = 4;
double Missing(double bytes) {
  const double fitted = kFitted * LastCacheBytes();
  return std::clamp((bytes - fitted) / (2 * fitted), 0.0, 1.0);
}
double Misses(double bytes) { return kMiss * Missing(bytes); }

// A key's bits all mixed into its top ones (the finalizer of splitmix64): a
// product alone maps keys a lattice apart onto a lattice of the table,
// for some strides a few of its slots (4096 intervals 233 apart, each
// holding a point, were counted as 967).
std::uint64_t Scramble(std::uint64_t k) {
  k ^= k >> 30, k *= 0xBF58476D1CE4E5B9ULL;
  k ^= k >> 27, k *= 0x94D049BB133111EBULL;
  return k ^ (k >> 31);
}

// A place in [0, step) for the k-th sample (step below 2^32): k times the
// golden ratio, modulo 1, scaled by a product's top half. The places fall
// evenly and in no period, so that no stride of the data lines up with
// them; one product each, where a scramble and a division cost a sample
// more than its reads.
std::int64_t Within(std::int64_t k, std::int64_t step) {
  const std::uint64_t turn = static_cast<std::uint64_t>(k) * 0x9E3779B97F4A7C15ULL;
  return static_cast<std::int64_t>((turn >> 32) * static_cast<std::uint64_t>(step) >> 32);
}

// Every step-th of count values, at most `most` of them.
std::int64_t Step(std::int64_t count, std::int64_t most) { return (count + most - 1) / most; }

// Sampled keys in order, by a radix sort over the bits they use: std::sort
// of the samples, and hash tables of them that mispredict a probe a key,
// had been half of the choice on sparse layouts (0.4 of 0.84 ms at 1e5).
// Keys are not negative.
// The n keys, with n values of spare; the sorted keys end in the one of the
// two that is returned.
template <typename T>
T* SortKeys(T* keys, std::size_t n, T* spare) {
  auto key = [](T k) { return static_cast<std::uint64_t>(k); };
  std::uint64_t any = 0;
  for (std::size_t i = 0; i < n; ++i) any |= key(keys[i]);
  int bits = 0;
  while (bits < 64 && (any >> bits) != 0) ++bits;
  return RadixSort(keys, spare, n, 0, bits, key);
}
template <typename T>
void SortKeys(std::vector<T>& keys) {
  std::vector<T> spare(keys.size());
  if (SortKeys(keys.data(), keys.size(), spare.data()) != keys.data()) keys.swap(spare);
}

// Sources and targets sampled to count the windowed sum's pairs, and the
// sampled pairs that make a count sure enough: its relative error, about
// one over their root, is then below half a percent.
constexpr std::int64_t kPairSample = 4096, kSurePairs = 65536;
// Sampled points of crowded cells that count their pairs within cut.
constexpr std::size_t kCrowdSample = 512;

// Whether no double but v lies within cut of v (its places are more than
// twice cut apart): a narrowed window there takes the sources tied at v
// as one, and no other.
bool FarTie(double v, double cut) { return std::fabs(v) > 0x1p54 * cut; }

// The sampled pairs of the targets of cells whose windows narrow
// (crowded, in order), counted for the sources within cut alone: the
// sampled targets of those cells and the sampled sources of the cells
// beside them (xv, yv), both in order of value, between two cursors.
std::int64_t Crowded(const std::vector<std::int64_t>& crowded, const WindowGrid& grid, const double* xv,
                     std::size_t nx, const double* yv, std::size_t ny) {
  const double cut = grid.cut;
  // Within reach of a listed cell: at most `reach` cells from one.
  auto listed = [&](std::int64_t c, std::int64_t reach) {
    const auto at = std::lower_bound(crowded.begin(), crowded.end(), c - reach);
    return at != crowded.end() && *at <= c + reach;
  };
  std::vector<std::uint64_t> xs, ys;
  for (std::size_t i = 0; i < nx; ++i)
    if (listed(grid.Cell(xv[i]), 1)) xs.push_back(OrderKey(xv[i]));
  for (std::size_t k = 0; k < ny; ++k)
    if (listed(grid.Cell(yv[k]), 0)) ys.push_back(OrderKey(yv[k]));
  // At most kCrowdSample of each, every step-th, standing for the
  // others: the crowds these are hold many pairs, and a few hundred of
  // them count them as surely as all.
  auto thin = [](std::vector<std::uint64_t>& v) {
    const std::size_t step = (v.size() + kCrowdSample - 1) / kCrowdSample;
    if (step <= 1) return 1.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < v.size(); i += step) v[n++] = v[i];
    const double scale = static_cast<double>(v.size()) / static_cast<double>(n);
    v.resize(n);
    return scale;
  };
  const double scale = thin(xs) * thin(ys);
  SortKeys(xs), SortKeys(ys);
  // The walk takes tied sources as one. Far from 0 (FarTie) a window
  // holds one value at most, so the sampled ones count once; nearer, ties
  // in the sample may stand for the distinct values between them (every
  // 64th source at 0.5 and a crowd of others about it: 1e2 times fewer
  // pairs foreseen than taken), and every sampled source counts.
  std::size_t lo = 0, hi = 0;
  double pairs = 0;
  for (const std::uint64_t t : ys) {
    const double v = FromOrderKey(t);
    const std::uint64_t a = OrderKey(v - cut), z = OrderKey(v + cut);
    while (lo < xs.size() && xs[lo] < a) ++lo;
    while (hi < xs.size() && xs[hi] <= z) ++hi;
    pairs += FarTie(v, cut) ? std::min<double>(1, static_cast<double>(hi - lo)) : static_cast<double>(hi - lo);
  }
  return static_cast<std::int64_t>(pairs * scale);
}

// The sampled pairs of the windowed sum on its cells: x(i) the i-th of n
// sampled sources, y(k) the k-th of m sampled targets, and each target's
// count of the sources of its cell and of the two beside it passed through
// take(count, cell).
template <typename X, typename Y, typename Take>
std::int64_t CellPairs(const WindowGrid& grid, std::int64_t n, std::int64_t m, X x, Y y, Take take) {
  std::int64_t sampled = 0;
  if (grid.cells <= 16384) {
    // Few cells: counted in place, with an empty cell at each end.
    std::vector<std::uint32_t> count(grid.cells + 2, 0);
    for (std::int64_t i = 0; i < n; ++i) ++count[grid.Cell(x(i)) + 1];
    for (std::int64_t k = 0; k < m; ++k) {
      const std::int64_t c = grid.Cell(y(k));
      sampled += take(count[c] + count[c + 1] + count[c + 2], c);
    }
    return sampled;
  }
  // Both samples' cells in order, and the sources of [c - 1, c + 1]
  // between two cursors that only move on. In one block of the kept
  // memory with the sort's spare: apart, on the heap, the blocks freed at
  // the end of each call had the C library give its heap's top back to the
  // system and take it again on the next (1e4 sparse points: 8% of the call).
  Buffer<std::uint64_t> work(static_cast<std::size_t>(n + m + std::max(n, m)));
  std::uint64_t *sc = work.data(), *tc = sc + n, *spare = tc + m;
  for (std::int64_t i = 0; i < n; ++i) sc[i] = static_cast<std::uint64_t>(grid.Cell(x(i)));
  for (std::int64_t k = 0; k < m; ++k) tc[k] = static_cast<std::uint64_t>(grid.Cell(y(k)));
  const std::uint64_t* const xs = SortKeys(sc, static_cast<std::size_t>(n), spare);
  if (xs != sc) std::copy(xs, xs + n, sc);  // the spare is the targets' next
  const std::uint64_t* const ss = sc;
  const std::uint64_t* const ts = SortKeys(tc, static_cast<std::size_t>(m), spare);
  std::int64_t a = 0, b = 0;
  for (std::int64_t k = 0; k < m; ++k) {
    const std::uint64_t c = ts[k];
    while (a < n && ss[a] + 1 < c) ++a;
    while (b < n && ss[b] <= c + 1) ++b;
    sampled += take(b - a, static_cast<std::int64_t>(c));
  }
  return sampled;
}

// The pairs the windowed sum takes: for each target, the sources of its
// cell and of the two beside it, on the grid it uses (or those within cut,
// where it narrows them); counted exactly for
// up to `most` sources and `most` targets, else from as many (sources
// evenly taken, a target from each stride), each standing for the points
// skipped, so that the cost is the same whatever the spread; the sampled
// pairs in *hits.
double WindowPairs(const Problem& pb, double cut, std::int64_t most, std::int64_t* hits) {
  const WindowGrid grid(pb.lo, pb.hi, cut, static_cast<double>(pb.N + pb.M));
  const std::int64_t ss = Step(pb.N, most), ts = Step(pb.M, most);
  // The k-th target sampled from a place of its own stride (Within):
  // targets at their sources, or both in order, would otherwise
  // be sampled beside the sampled sources, and each such pair stand for a
  // whole stride squared (1e5 sparse points counted 11 times the pairs
  // they hold, 1e6 over 100 times).
  // All of them where they are few: the place's product, the clamp and the
  // reads they hold back cost the choice on 1e3 points 0.8 of its 2.3 us.
  auto target = [&](std::int64_t k) { return ts == 1 ? k : std::min(pb.M - 1, k * ts + Within(k, ts)); };
  const std::int64_t sampled_targets = (pb.M + ts - 1) / ts;
  const std::int64_t sampled_sources = (pb.N + ss - 1) / ss;
  const double per_source = static_cast<double>(pb.N) / static_cast<double>(sampled_sources);
  std::int64_t sampled = 0;
  if (grid.Wide()) {
    // A target whose cells hold more sources than the walk takes whole
    // (WindowGrid::Narrow), as the sample stands for them, counts those
    // within cut alone, from the crowded cells' samples (Crowded; a binary
    // search each had cost 1e5 points, half of them on [0, 50], 0.4 ms,
    // and sorts of all sampled points 0.3). Four sampled sources at least:
    // one or two among sparse points stand for many where the walk finds
    // one or two, and narrows nothing. The sampled values are kept, read
    // once: each read misses the caches on large calls.
    constexpr std::int64_t kSure = 4;
    std::vector<std::int64_t> crowded;
    auto taken = [&](std::int64_t in_cells, std::int64_t c) -> std::int64_t {
      if (in_cells < kSure || !grid.Narrow(static_cast<std::int64_t>(static_cast<double>(in_cells) * per_source)))
        return in_cells;
      if (crowded.empty() || crowded.back() != c) crowded.push_back(c);
      return 0;
    };
    // In the kept memory, as CellPairs' keys.
    Buffer<double> sampled_values(static_cast<std::size_t>(sampled_sources + sampled_targets));
    double *xv = sampled_values.data(), *yv = xv + sampled_sources;
    for (std::int64_t i = 0; i < sampled_sources; ++i) xv[i] = pb.x[i * ss];
    for (std::int64_t k = 0; k < sampled_targets; ++k) yv[k] = pb.y[target(k)];
    sampled = CellPairs(
        grid, sampled_sources, sampled_targets, [&](std::int64_t i) { return xv[i]; },
        [&](std::int64_t k) { return yv[k]; }, taken);
    std::sort(crowded.begin(), crowded.end());
    crowded.erase(std::unique(crowded.begin(), crowded.end()), crowded.end());
    if (!crowded.empty())
      sampled += Crowded(crowded, grid, xv, static_cast<std::size_t>(sampled_sources), yv,
                         static_cast<std::size_t>(sampled_targets));
  } else {
    // As the walk takes them, with no copies nor tests of crowds: on 1e3
    // dense points those had made the choice 2 to 3 us dearer.
    sampled = CellPairs(
        grid, sampled_sources, sampled_targets, [&](std::int64_t i) { return pb.x[i * ss]; },
        [&](std::int64_t k) { return pb.y[target(k)]; }, [](std::int64_t in_cells, std::int64_t) { return in_cells; });
  }
  // Each sample stands for the points skipped.
  const double sampled_m = static_cast<double>(sampled_targets);
  *hits = sampled;
  return static_cast<double>(sampled) * per_source * (static_cast<double>(pb.M) / sampled_m);
}

double WindowPairs(const Problem& pb, double cut) {
  // A quarter of the sample first: where its pairs are already many, the
  // count is as sure as it needs to be, and the whole sample's reads, a
  // miss of the caches each on large calls (0.1 ms of a 3.5 ms call of 1e6
  // dense points on 8 threads), are not taken.
  std::int64_t hits = 0;
  const double quarter = WindowPairs(pb, cut, kPairSample / 4, &hits);
  if (hits >= kSurePairs || (pb.N <= kPairSample / 4 && pb.M <= kPairSample / 4)) return quarter;
  return WindowPairs(pb, cut, kPairSample, &hits);
}


// Each value's interval of s's grid from the one of lo, clamped to [0,
// span) (span below 2^31), to take(keys, m) a chunk of m at a time: by the
// kernels' own lane-wise form of the rule (this file's own floor would be
// a call into the library for every value). Chunks, not single keys: a
// byte stored through a pointer the callee holds by reference may alias
// that pointer, which is then read again after every store.
template <typename Take>
void EachKey(const double* v, std::int64_t count, const Series& s, double lo, std::int64_t span, Take take) {
  const kernels::Table& kt = kernels::Best();
  const double inv = 1 / s.w, k_lo = GridIndex(lo, inv);
  const auto last = static_cast<std::int32_t>(span - 1);
  double phi[256];
  std::int32_t key[256];
  for (std::int64_t c = 0; c < count; c += 256) {
    const std::int64_t m = std::min<std::int64_t>(256, count - c);
    kt.locate(m, v + c, s.w, inv, 0.0, k_lo, last, phi, key);
    take(static_cast<const std::int32_t*>(key), m);
  }
}

// Which of the span intervals of the grid from the one of lo hold one of
// the values. Stores alone, no read of a mark: a pass costs about what
// locating the values does; the distinct ones are counted after.
std::vector<char> Marks(const double* v, std::int64_t count, const Series& s, double lo, std::int64_t span) {
  std::vector<char> marks(span, 0);
  char* m = marks.data();
  EachKey(v, count, s, lo, span, [m](const std::int32_t* key, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) m[key[i]] = 1;
  });
  return marks;
}

// How many of n bytes of 0 or 1 are 1: words of eight of them added
// bytewise, up to 255 words (no byte overflows, and the additions
// vectorise); their bytes then summed in pairs, and the four sums of pairs
// by a product.
std::int64_t Ones(const unsigned char* b, std::size_t n) {
  std::int64_t ones = 0;
  std::size_t i = 0;
  const std::size_t words = n & ~std::size_t{7};
  while (i < words) {
    std::uint64_t lanes = 0;
    for (const std::size_t end = std::min(words, i + 255 * 8); i < end; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, b + i, 8);
      lanes += w;
    }
    ones += static_cast<std::int64_t>(((lanes & 0x00FF00FF00FF00FFULL) + (lanes >> 8 & 0x00FF00FF00FF00FFULL)) *
                                      0x0001000100010001ULL >> 48);
  }
  for (; i < n; ++i) ones += b[i];
  return ones;
}

std::int64_t Distinct(const std::vector<char>& marks) {
  return Ones(reinterpret_cast<const unsigned char*>(marks.data()), marks.size());
}

// Intervals of the series' grid that hold points, in time and memory that
// follow the points, not their spread: counted among up to 4096 points
// (exactly up to 64); for more, from as many evenly taken, by Chao's
// estimate from the intervals seen once (f1) and twice (f2):
// d + f1 (f1 - 1) / (2 (f2 + 1)).
// Clusters, whose intervals are all seen many times, give d; points each
// in an interval of its own give all of them. Over few intervals (span from
// the one of lo) the summary marks them instead, and counts them exactly:
// a byte an interval, up to 32 of them a point, costs less than hashing
// the points' keys.
bool MarkedExactly(std::int64_t count, double span) {
  return span <= 65536 && span <= 32 * static_cast<double>(count);
}

// Up to this many values, their intervals are counted exactly; up to the
// second, all of them linearly.
constexpr std::int64_t kCountedExactly = 64, kCountedLinearly = 16384;

double Occupied(const double* v, std::int64_t count, const Series& s, double lo, double span) {
  if (count == 0) return 0;
  const std::int64_t step = Step(count, 4096);
  const double inv = 1 / s.w, k_lo = GridIndex(lo, inv);
  // Each value's key, to take(keys, m) a chunk at a time.
  auto each = [&](auto take) {
    if (span < 2147483647.0) {
      EachKey(v, count, s, lo, static_cast<std::int64_t>(span), take);
    } else {
      std::uint64_t key[256];
      for (std::int64_t c = 0; c < count; c += 256) {
        const std::int64_t m = std::min<std::int64_t>(256, count - c);
        for (std::int64_t i = 0; i < m; ++i) key[i] = static_cast<std::uint64_t>(GridIndex(v[c + i], inv) - k_lo);
        take(static_cast<const std::uint64_t*>(key), m);
      }
    }
  };
  if (count <= kCountedExactly) {
    // Few: sorted and counted exactly (one collision of a table would be
    // a share of the count).
    std::vector<std::uint64_t> keys;
    keys.reserve(static_cast<std::size_t>(count));
    each([&](const auto* key, std::int64_t m) {
      for (std::int64_t i = 0; i < m; ++i) keys.push_back(static_cast<std::uint64_t>(key[i]));
    });
    std::sort(keys.begin(), keys.end());
    return static_cast<double>(std::unique(keys.begin(), keys.end()) - keys.begin());
  }
  if (count <= kCountedLinearly) {
    // All of them, by linear counting: each key sets a byte of a table of
    // 2048 bytes or 8 times their number, and the bytes left clear tell
    // how many keys differ (to about 2%). Stores alone: a bit set by a read
    // and a write waits on the last write to its word, which crowded keys
    // keep hitting. Up to 16384 points this costs less than sorting a
    // sample of 4096 (1e4 sparse points: a tenth of the call), and counts
    // them all; the table in the kept memory, not fresh pages each call.
    int bits = 11;
    while ((std::int64_t{1} << bits) < 8 * count) ++bits;
    const std::size_t size = std::size_t{1} << bits;
    Buffer<unsigned char> set(size);
    unsigned char* const slot = set.data();
    std::fill(slot, slot + size, static_cast<unsigned char>(0));
    each([slot, bits](const auto* key, std::int64_t m) {
      for (std::int64_t i = 0; i < m; ++i) slot[Scramble(static_cast<std::uint64_t>(key[i])) >> (64 - bits)] = 1;
    });
    const double ones = static_cast<double>(Ones(slot, size)), m = static_cast<double>(size);
    return std::min(static_cast<double>(count), -m * std::log1p(-ones / m));
  }
  // From the interval of lo: not negative, so never the table's empty key.
  std::vector<std::uint64_t> keys;
  keys.reserve(static_cast<std::size_t>(count / step + 1));
  for (std::int64_t i = 0; i < count; i += step) keys.push_back(static_cast<std::uint64_t>(GridIndex(v[i], inv) - k_lo));
  // Every interval that holds points begins a run of points in it, in
  // whatever order they come: the points whose neighbour lies in another
  // interval bound the count from above, and a point of each stride, at a
  // place of its own (Within: runs whose length divides the stride would
  // always be seen at their start), and its neighbour tell how many. Points in
  // order, or in clusters, pairs and runs in no order (data sets joined one
  // after another), which each sample sees once, are counted so; points in
  // order each in a run of its own are counted exactly so.
  // 1024 pairs (each costs two keys) tell a share of changes to a few per
  // cent.
  double changes = 0, pairs = 0, up = 0, down = 0;
  const std::int64_t stride = Step(count, 1024);
  for (std::int64_t k = 0; k * stride + 1 < count; ++k, ++pairs) {
    const std::int64_t i = std::min(count - 2, k * stride + Within(k, stride));
    // Integer keys, as above: compares of doubles are branches, and these
    // go either way at random.
    const auto a = static_cast<std::uint64_t>(GridIndex(v[i], inv) - k_lo);
    const auto b = static_cast<std::uint64_t>(GridIndex(v[i + 1], inv) - k_lo);
    changes += static_cast<double>(a != b), up += static_cast<double>(a <= b), down += static_cast<double>(a >= b);
  }
  const double runs = std::min(static_cast<double>(count),
                               pairs > 0 ? 1 + changes / pairs * static_cast<double>(count - 1) : 1);
  if (std::is_sorted(keys.begin(), keys.end()) || std::is_sorted(keys.rbegin(), keys.rend())) {
    // Points in order (targets on a grid): every sample would lie in an
    // interval of its own, which Chao's estimate takes for all points
    // alone (2e6 sorted points over 204,800 intervals counted as 2e6).
    // Where neighbours too are in order, the runs are the count (an even
    // grid, a point an interval, was counted 0.63 times by the spread
    // below). Else between two samples step points apart, D intervals
    // apart, the step points spread over the D intervals hold
    // D (1 - e^(-step / D)) of them: about D where points crowd, about step
    // where they are sparse; and no more than the runs.
    if (up == pairs || down == pairs) return runs;
    double d = 1;
    const double points = static_cast<double>(step);
    for (std::size_t j = 1; j < keys.size(); ++j) {
      const std::uint64_t a = keys[j - 1], b = keys[j];
      const double D = static_cast<double>(a < b ? b - a : a - b);
      if (D > 0) d += -D * std::expm1(-points / D);
    }
    return std::min(d, runs);
  }
  // The keys seen once and twice, from their runs in order.
  SortKeys(keys);
  double distinct = 0, f1 = 0, f2 = 0;
  for (std::size_t i = 0; i < keys.size();) {
    std::size_t e = i + 1;
    while (e < keys.size() && keys[e] == keys[i]) ++e;
    distinct += 1, f1 += e - i == 1, f2 += e - i == 2;
    i = e;
  }
  return std::min(runs, distinct + f1 * (f1 - 1) / (2 * (f2 + 1)));
}

// The series' work on its tables (see ChooseSeries' tables) counted on its
// own grid, for the rows of every interval between the extremes: the
// source intervals within n of each interval that holds targets.
double DenseWork(const Problem& pb, const Series& s, const std::vector<char>& src, const std::vector<char>& tgt) {
  const auto span = static_cast<std::int64_t>(src.size());
  std::vector<std::int64_t> before(span + 1, 0);
  for (std::int64_t k = 0; k < span; ++k) before[k + 1] = before[k] + src[k];
  double reach = 0;
  for (std::int64_t k = 0; k < span; ++k)
    if (tgt[k])
      reach += static_cast<double>(before[std::min(span, k + s.n + 1)] - before[std::max<std::int64_t>(0, k - s.n)]);
  return s.p / 4 * pb.W * reach;
}

// The mixed sum's classification on up to 4096 sources and 4096 targets
// evenly taken, each standing for the points skipped. A cell is taken as
// heavy only where at least 2 of the sampled sources fall: a cell that
// holds one of them most often holds no more (and is light) when the
// points are sparse.
MixedCount Mixed(const Problem& pb, const Series& s, double cut, bool gauss) {
  const WindowGrid grid(pb.lo, pb.hi, cut, static_cast<double>(pb.N + pb.M));
  const MixedCosts mc(s, pb.W, gauss, grid.width);
  const std::int64_t ss = Step(pb.N, 4096), ts = Step(pb.M, 4096);
  std::vector<std::int64_t> sc, tc;
  for (std::int64_t i = 0; i < pb.N; i += ss) sc.push_back(grid.Cell(pb.x[i]));
  for (std::int64_t j = 0; j < pb.M; j += ts) tc.push_back(grid.Cell(pb.y[j]));
  SortKeys(sc), SortKeys(tc);  // cells: not negative
  const double fs = static_cast<double>(pb.N) / static_cast<double>(sc.size());
  const double ft = static_cast<double>(pb.M) / static_cast<double>(tc.size());
  MixedCount k;
  std::vector<MixedGroup> groups;
  std::vector<std::pair<std::int64_t, double>> light;  // cells and their sampled sources
  const std::size_t S = sc.size(), T = tc.size();
  std::size_t a = 0, b = 0;
  for (std::size_t i = 0; i < S;) {
    const std::int64_t c = sc[i];
    std::size_t e = i + 1;
    while (e < S && sc[e] == c) ++e;
    while (a < T && tc[a] < c - 1) ++a;
    if (b < a) b = a;
    while (b < T && tc[b] <= c + 1) ++b;
    const double n_s = static_cast<double>(e - i), n_t = static_cast<double>(b - a);
    if (n_s >= 2 && mc.Heavy(n_s * fs, n_t * ft)) {
      if (!groups.empty() && c - groups.back().cb <= 2 * mc.reach + 1) groups.back().cb = c;
      else groups.push_back({c, c, 0, 0});
      k.heavy_sources += n_s * fs;
    } else {
      // A sampled source stands for fs of them, which beside a bulk of
      // targets would make the cell heavy: a light cell's pairs cost no
      // more than its series would (the sum files each cell by its own
      // counts).
      const double s_all = n_s * fs, t_all = n_t * ft;
      k.light_pairs += std::min(s_all * t_all, (s_all * mc.moment + t_all * mc.target + mc.table) / mc.pair);
    }
    i = e;
  }
  for (MixedGroup& g : groups) {
    g.ta = g.ca - mc.reach, g.tb = g.cb + mc.reach;
    const auto first = std::lower_bound(tc.begin(), tc.end(), g.ta);
    const auto last = std::upper_bound(tc.begin(), tc.end(), g.tb);
    k.heavy_targets += static_cast<double>(last - first) * ft;
    k.extent = std::max(k.extent, static_cast<double>(g.tb - g.ta + 1) * grid.width);
  }
  k.groups = static_cast<double>(groups.size());
  return k;
}

// The largest data cache the kernel lists for cpu0, of the highest level:
// the cache this core shares, which is what its tables can stay in.
long KernelsLastCache() {
  // 1 when file `name` of dir held what format reads into out, 0 when it
  // did not, -1 when there is no such file.
  auto scan = [](const std::string& dir, const char* name, const char* format, void* out) {
    std::FILE* f = std::fopen((dir + name).c_str(), "r");
    if (!f) return -1;
    const int read = std::fscanf(f, format, out) == 1;
    std::fclose(f);
    return read;
  };
  long best = 0;
  int best_level = 0;
  for (int index = 0; index < 16; ++index) {
    const std::string dir = "/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(index) + "/";
    int level = 0;
    long kib = 0;
    char type[32] = {0};
    const int has_level = scan(dir, "level", "%d", &level);
    if (has_level < 0) break;  // no more caches listed
    if (has_level == 0) continue;
    if (scan(dir, "type", "%31s", type) == 1 && !std::strcmp(type, "Instruction")) continue;
    if (scan(dir, "size", "%ldK", &kib) == 1 && kib > 0 && level >= best_level) best = kib * 1024, best_level = level;
  }
  return best;
}

}  // namespace

double LastCacheBytes() {
  static const double bytes = [] {
    // The kernel's figure first: the C library's may be the whole
    // package's last cache (all its dies' on AMD EPYC: 256 MiB read here,
    // where a core shares 32), which no core's tables can use.
    long size = KernelsLastCache();
#if defined(_SC_LEVEL3_CACHE_SIZE)
    if (size <= 0) size = sysconf(_SC_LEVEL3_CACHE_SIZE);
#endif
    return size > 0 ? static_cast<double>(size) : 32.0 * (1 << 20);
  }();
  return bytes;
}

// Read as the library loads: a fork taken while another thread read it at
// its first use would leave the child waiting on its guard for good.
[[maybe_unused]] const bool kCacheAtLoad = LastCacheBytes() > 0;

const Costs& CostsOf(const kernels::Table& k) {
  return k.pairs == kernels::Generic().pairs ? kGeneric : kAvx2;
}

bool ChooseSeries(double tol, bool gauss, const Layout& layout, Series* out, bool erfc) {
  return ChooseSeries(tol, gauss, layout, CostsOf(kernels::Best()).series, out, erfc);
}

PointsSummary::PointsSummary(const Problem& pb) : pb_(pb) {
  N = static_cast<double>(pb.N), M = static_cast<double>(pb.M), W = pb.W;
  lo = pb.lo, hi = pb.hi;
}

double PointsSummary::WindowPairs(double cut) const { return erfcsum::WindowPairs(pb_, cut); }

const std::vector<char>& PointsSummary::Marked(const Series& s, bool sources) const {
  if (s.w != marks_w_) marks_[0].clear(), marks_[1].clear(), marks_w_ = s.w;
  std::vector<char>& m = marks_[sources ? 1 : 0];
  if (m.empty())
    m = Marks(sources ? pb_.x : pb_.y, sources ? pb_.N : pb_.M, s, pb_.lo,
              static_cast<std::int64_t>(Span(s, pb_.lo, pb_.hi)));
  return m;
}

double PointsSummary::Occupied(const Series& s, bool sources) const {
  if (s.w != occupied_w_) occupied_[0] = occupied_[1] = -1, occupied_w_ = s.w;
  double& count = occupied_[sources ? 1 : 0];
  const std::int64_t points = sources ? pb_.N : pb_.M;
  const double span = Span(s, pb_.lo, pb_.hi);
  if (count < 0)
    count = points > 0 && MarkedExactly(points, span)
                ? static_cast<double>(Distinct(Marked(s, sources)))
                : erfcsum::Occupied(sources ? pb_.x : pb_.y, points, s, pb_.lo, span);
  return count;
}

MixedCount Summary::Mixed(const Series&, double, bool) const {
  MixedCount unknown;
  unknown.light_pairs = INFINITY;
  return unknown;
}

MixedCount PointsSummary::Mixed(const Series& s, double cut, bool gauss) const {
  return erfcsum::Mixed(pb_, s, cut, gauss);
}

std::vector<BulkCount> Summary::Bulks(double) const { return {}; }

std::vector<BulkCount> PointsSummary::Bulks(double cut) const {
  const Problem& pb = pb_;
  // A small sample: sorting it is most of what the choice costs here.
  // Larger on large calls, where a crowd too thin for it to see holds
  // many pairs (one of 1e-3 of 1e7 points holds 1e8).
  const std::int64_t sample = std::max<std::int64_t>(kBulkSample, (pb.N + pb.M) / 4000);
  const std::int64_t ss = Step(pb.N, sample), ts = Step(pb.M, sample);
  std::vector<double> xs, ys;
  for (std::int64_t i = 0; i < pb.N; i += ss) xs.push_back(pb.x[i]);
  for (std::int64_t j = 0; j < pb.M; j += ts) ys.push_back(pb.y[j]);
  std::sort(xs.begin(), xs.end());
  std::sort(ys.begin(), ys.end());
  std::vector<double> all(xs.size() + ys.size());
  std::merge(xs.begin(), xs.end(), ys.begin(), ys.end(), all.begin());
  const double per_source = static_cast<double>(pb.N) / static_cast<double>(xs.size());
  const double per_target = static_cast<double>(pb.M) / static_cast<double>(ys.size());
  auto within = [](const std::vector<double>& v, double a, double b) {
    return static_cast<double>(std::upper_bound(v.begin(), v.end(), b) - std::lower_bound(v.begin(), v.end(), a));
  };
  // The tails' cells, as the windowed sum makes them: a source's pairs are
  // the targets of its cell and the two beside it (those within cut of it,
  // where the walk narrows them, below).
  const WindowGrid grid(pb.lo, pb.hi, cut, static_cast<double>(pb.N + pb.M));
  // Each sampled source's cells, the sampled sources there, and its
  // sampled targets there and within cut: the same for every bulk, so
  // counted once, not by each share (the small shares' tails hold nearly
  // every source: 0.17 ms of the choice on 1e5 sparse points, counted by
  // share). Where the sampled targets are too sparse to fall in a
  // source's cells, their density there is taken from the 8 nearest of
  // them: a thin tail beside many targets has many pairs that no sample
  // shows.
  struct Near {
    double a, z, sources, in_cells, within_cut;
    double pairs;  // where no bulk takes any source of its cells
  };
  std::vector<Near> near(xs.size());
  // Source i's sampled pairs with `sources` sampled sources in its cells.
  // Cells crowded with the tails' sources: the walk takes those within cut
  // of each target there (WindowGrid::Narrow). Their count from the
  // sample, x itself aside: a few sampled beside x stand for hundreds
  // (spread over many orders of magnitude, 3 of 512 beside the bulk's
  // targets: 3.9e7 pairs foreseen for 40). Far from 0 (FarTie), sampled
  // sources tied there are one run, one source to the walk: counted once,
  // and for one source, not per_source of them.
  auto Pairs = [&](const Near& n, double sources, std::size_t i) {
    if (!grid.Narrow(static_cast<std::int64_t>(1 + (sources - 1) * per_source))) return n.in_cells;
    if (!FarTie(xs[i], cut)) return n.within_cut;
    const bool tied = (i > 0 && xs[i - 1] == xs[i]) || (i + 1 < xs.size() && xs[i + 1] == xs[i]);
    return i > 0 && xs[i - 1] == xs[i] ? 0.0 : tied ? n.within_cut / per_source : n.within_cut;
  };
  {
    // The ranges only move on as x does: cursors, not searches (a search
    // each had cost the choice on 1e5 sparse points 60 us).
    struct Cursor {
      const std::vector<double>& v;
      std::size_t i = 0;
      double Below(double a) {  // the values below a
        while (i < v.size() && v[i] < a) ++i;
        return static_cast<double>(i);
      }
      double To(double z) {  // the values not above z
        while (i < v.size() && v[i] <= z) ++i;
        return static_cast<double>(i);
      }
    };
    Cursor xa{xs}, xz{xs}, ya{ys}, yz{ys}, ca{ys}, cz{ys}, yn{ys};
    const std::ptrdiff_t count = static_cast<std::ptrdiff_t>(ys.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
      const double x = xs[i];
      const double c = static_cast<double>(grid.Cell(x));
      Near& n = near[i];
      n.a = grid.lo + (c - 1) * grid.width, n.z = grid.lo + (c + 2) * grid.width;
      n.sources = xz.To(n.z) - xa.Below(n.a);
      const std::ptrdiff_t next = static_cast<std::ptrdiff_t>(yn.Below(x));
      const std::ptrdiff_t i0 = std::max<std::ptrdiff_t>(0, next - 4), i1 = std::min(count - 1, next + 3);
      // Their spread taken to x: beyond the last of them (or before the
      // first), the density of the last few had stood for the tail's far
      // sources too (lognormal points, sigma 4, 1e6: 5.6e6 tail pairs
      // foreseen of a few 1e4, and the bulk apart not taken).
      const double spread = std::max(ys[i1], x) - std::min(ys[i0], x);
      auto targets = [&](double a, double z, Cursor& from, Cursor& to) {
        const double dense = i1 > i0 && spread > 0 ? (i1 - i0) * (z - a) / spread : 0;
        return std::max(to.To(z) - from.Below(a), std::min(dense, static_cast<double>(count)));
      };
      n.in_cells = targets(n.a, n.z, ya, yz), n.within_cut = targets(x - cut, x + cut, ca, cz);
      n.pairs = Pairs(n, n.sources, i);
    }
  }
  std::vector<BulkCount> bulks;
  // Shares below the one a bulk holds find it too: a range that must hold
  // exactly the bulk's share takes in tail points whenever the sample
  // holds a few fewer of the bulk's (half the points on [0, 50], half over
  // [0, 1e6]: a range 5e4 wide then, and the bulk apart not taken).
  // Small shares, down to 10 sampled points, find small crowds among
  // points too sparse and wide for any other method but pairs (5% of 1e6
  // points on [0, 1], the rest over [0, 1e300]: 17 s pair by pair).
  std::vector<double> shares;
  for (const double share : {1e-4, 2e-4, 5e-4, 1e-3, 2e-3, 5e-3, 0.01, 0.02, 0.05, 0.1})
    if (share * static_cast<double>(all.size()) >= 10) shares.push_back(share);
  shares.insert(shares.end(), {0.25, 0.4, 0.5, 0.75, 0.9, 0.99});
  std::vector<std::pair<std::size_t, std::size_t>> taken;
  for (const double share : shares) {
    const std::size_t k = static_cast<std::size_t>(std::ceil(share * static_cast<double>(all.size())));
    if (k < 2 || k >= all.size()) continue;
    // The shortest range but one of a single value: tied points are one
    // to the tails' walk (a crowd of ties at 1e300 had hidden the crowd
    // near 0 beside it, whose pairs the walk then took: 1.6 s at 5e4).
    std::size_t at = all.size();
    double shortest = INFINITY;
    for (std::size_t i = 0; i + k <= all.size(); ++i) {
      const double width = all[i + k - 1] - all[i];
      const bool shorter = (width > 0 ? width : INFINITY) < shortest;
      shortest = shorter ? width : shortest, at = shorter ? i : at;
    }
    if (at == all.size()) continue;
    std::size_t first = at, last = at + k - 1;
    if (share < 0.25) {
      // A small share's range is the shortest of many, far shorter than
      // its crowd: taken on over the sampled points beyond it as long as
      // none lies more than 8 of its mean spacings from the next (5% on
      // [0, 1] among points over [0, 1e300]: [0.51, 0.67] of the share
      // 0.01, the rest of the crowd its tails).
      const double gap = 8 * (all[last] - all[first]) / static_cast<double>(k - 1);
      while (first > 0 && all[first] - all[first - 1] <= gap) --first;
      while (last + 1 < all.size() && all[last + 1] - all[last] <= gap) ++last;
      // A crowd: 16 times as dense as the points on average at least. On
      // points spread evenly a small share's range is a stretch of them
      // like any other, which the cost model takes for less than it costs
      // (1e6 sparse sources, 100 targets, 8 rows: 0.137 s against 0.103
      // for the windowed sum).
      const double spread = all.back() - all.front();
      if (static_cast<double>(last - first + 1) * spread <
          16 * static_cast<double>(all.size()) * (all[last] - all[first]))
        continue;
      // Shares taken on to a range already counted count nothing new.
      if (std::find(taken.begin(), taken.end(), std::make_pair(first, last)) != taken.end()) continue;
      taken.emplace_back(first, last);
    }
    // Widened to 4 times its width: a bulk's own tails then fall inside
    // (a sample this small misses the thin ones beside it, whose pairs
    // with the bulk's targets can cost more than the rest of the tails).
    // And by 2 cut at least, which costs its series a few intervals: the
    // shortest range of points over many orders of magnitude can be far
    // narrower than cut, and the crowd within cut of it was left to the
    // tails pair by pair (exp(300 Z), 3e5 points: 2 to 14 s).
    // Where that is within a few cut, a bulk 16 cut wider too: the crowd
    // of points over many orders of magnitude reaches further than its
    // densest range shows (exp(50 Z), 1e6 points: 0.29 s, 0.14 with it).
    const double d = all[last] - all[first], narrow = std::max(1.5 * d, 2 * cut);
    for (const bool wide : {false, true}) {
      if (wide && 16 * cut < 4 * narrow) break;
      const double widen = wide ? 16 * cut : narrow;
      BulkCount b;
      b.lo = all[first] - widen, b.hi = all[last] + widen;
      b.sources = within(xs, b.lo, b.hi) * per_source;
      b.targets = within(ys, b.lo - cut, b.hi + cut) * per_target;
      double pairs = 0;
      for (std::size_t i = 0; i < xs.size(); ++i) {
        const double x = xs[i];
        if (x >= b.lo && x <= b.hi) continue;
        const Near& n = near[i];
        pairs += n.a <= b.hi && n.z >= b.lo
                     ? Pairs(n, n.sources - within(xs, std::max(n.a, b.lo), std::min(n.z, b.hi)), i)
                     : n.pairs;
      }
      b.tail_pairs = pairs * per_source * per_target;
      bulks.push_back(b);
    }
  }
  return bulks;
}

MixedCosts::MixedCosts(const Series& s, int W, bool gauss, double cell_width) {
  const Costs& c = CostsOf(kernels::Best());
  const double nb = s.p / 4;
  pair = c.pair + (gauss ? c.pair_gauss : 0) + (W - 1) * c.pair_row;
  moment = c.series.point + nb * (c.series.source + (W - 1) * c.series.source_row);
  target = c.series.point + nb * (c.series.target + (W - 1) * c.series.target_row +
                                  (gauss ? c.series.target_gauss + (W - 1) * c.series.target_row_gauss : 0));
  // The combined rows of the intervals of a cell and those in reach of it.
  table = (cell_width / s.w + 2 * s.n) * (2 * s.n + 1) * nb * W * c.series.table;
  reach = static_cast<std::int64_t>(std::ceil((s.n + 1) * s.w / cell_width)) + 1;
}

double PointsSummary::DenseWork(const Series& s) const {
  const double span = Span(s, pb_.lo, pb_.hi);
  // Marked interval by interval while the intervals are few beside the
  // points; else, at a cost that follows the points, from the intervals
  // that hold targets, each taken to see a full neighbourhood of sources.
  if (span <= static_cast<double>(pb_.N + pb_.M) / 2) return erfcsum::DenseWork(pb_, s, Marked(s, true), Marked(s, false));
  const double targets = Occupied(s, false), sources = Occupied(s, true);
  return s.p / 4 * pb_.W * targets * std::min(2.0 * s.n + 1, sources);
}

Choice ChooseMethod(const ChoiceInput& in, const Summary& pts, const Costs& c) {
  Choice plan;
  plan.rows = static_cast<int>(pts.W);
  const double N = pts.N, M = pts.M, W = pts.W;
  const double threads = std::max(1, in.threads);
  const double parallel = 1 / threads;
  const double start = threads > 1 ? kThreadStart * threads : 0;
  // G alone (erfc false) costs what E alone does, with G's own bounds.
  const bool erfc = in.erfc || !in.gauss, both = erfc && in.gauss;
  const double pair = (erfc ? c.pair : 0) + (in.gauss ? c.pair_gauss : 0) + (W - 1) * c.pair_row;
  const double b = in.tol - kExactRounding;
  plan.cut = WindowCut(b / 2, in.gauss, erfc);
  plan.bound[static_cast<int>(Method::kDirect)] = kExactRounding;
  plan.bound[static_cast<int>(Method::kWindowed)] =
      std::fmax(erfc ? std::erfc(plan.cut) : 0.0, in.gauss ? std::exp(-plan.cut * plan.cut) : 0.0) + kExactRounding;

  const bool any = in.forced == Method::kAuto;
  double& direct = plan.seconds[static_cast<int>(Method::kDirect)];
  double& windowed = plan.seconds[static_cast<int>(Method::kWindowed)];
  double& series = plan.seconds[static_cast<int>(Method::kSeries)];
  // The exact sums share their targets among threads in pieces (Grain),
  // so few targets take fewer threads: one target among 1e6 sources on 8
  // threads, costed as if 8 shared it, took the direct sum at 2 to 3.6
  // times the series' time.
  const auto targets = static_cast<std::int64_t>(M);
  const double direct_share = 1.0 / Workers(static_cast<int>(threads), targets, pairs::Grain(N));
  const double window_share = 1.0 / Workers(static_cast<int>(threads), targets, pairs::WalkGrain());
  if (any || in.forced == Method::kDirect)
    direct = start + M * (c.target + c.target_row * W + N * pair) * direct_share;
  // The windowed sum before its pairs are counted, and then with them. Its
  // sorts take 32 bytes a point, its weights 16 a row of a source; what
  // the kept working memory cannot hold is fresh pages. The first row of
  // weights costs a fifth as much while its tables stay in the core's own
  // caches; each further row half as much, and 1.4 times once they are far
  // beyond (8 rows against 1 in methods_bench: 0.52 at 1e2 and 1e3 points,
  // 0.55 at 1e4, 1.4 at 1e5).
  const double window_bytes = 32 * (N + M) + 16 * N * W;
  const double beyond = std::clamp((window_bytes - 512e3) / 8e6, 0.0, 1.0);
  const double first = 0.2 + 0.8 * beyond, further = 0.5 + 0.9 * beyond;
  const double window_least =
      start + c.window_call + c.window_point * (N + M) + further * c.window_row * (W - 1) * N +
      M * (c.window_target + (first + further * (W - 1)) * c.window_target_row * (both ? 2 : 1)) * window_share +
      kFreshByte * std::max(0.0, window_bytes - static_cast<double>(scratch::kKept)) +
      (N + M) * kWindowMiss * Missing(window_bytes);
  // Counted or not: none counted is a count too (sources and targets apart).
  bool pairs_counted = false;
  if (in.forced == Method::kWindowed || (any && window_least < direct)) {
    plan.pairs = pts.WindowPairs(plan.cut), pairs_counted = true;
    windowed = window_least + kHistogram * (N + M) + plan.pairs * pair * window_share;
  }
  // The least the series can cost: one block a point.
  const double other = std::min(direct > 0 ? direct : INFINITY, windowed > 0 ? windowed : INFINITY);
  const double series_least = c.series_call + (c.series.point + c.series.source) * (N + M) * parallel;
  if (in.forced == Method::kSeries || (any && series_least < other)) {
    Layout layout;
    layout.N = N, layout.M = M, layout.W = W;
    layout.spread = pts.hi - pts.lo;
    layout.reach = std::max(std::fabs(pts.lo), std::fabs(pts.hi));
    // The sparse drive takes the near pairs of light intervals exactly,
    // and its weight sums' differences plainly: their rounding is kept
    // out of tol, and counted in the bound, whichever drive runs (a plan
    // may run the other for other rows).
    plan.series_ok = ChooseSeries(in.tol - kSparseRounding, in.gauss, layout, c.series, &plan.series, erfc);
    if (plan.series_ok) plan.bound[static_cast<int>(Method::kSeries)] = plan.series.bound.total + kSparseRounding;
    if (plan.series_ok) {
      const Series& s = plan.series;
      const double span = Span(s, pts.lo, pts.hi);
      plan.drive = DriveFor(s, span, N + M, W);
      // The sparse drive with series t, for runs_s and runs_t intervals that
      // hold sources and targets.
      const WindowGrid cells(pts.lo, pts.hi, plan.cut, N + M);
      // The sparse drive's walk shares its targets among threads in pieces
      // of rows::kGrain: 1e4 sparse points on 15 threads, costed as shared
      // among all, took the series at 1.1-1.3 ms against 0.58 for the
      // windowed sum (it ran on 3).
      const int sparse_workers = Workers(static_cast<int>(threads), targets, rows::kGrain);
      const double sparse_share = 1.0 / sparse_workers;
      auto sparse_drive = [&](const Series& t, double runs_s, double runs_t) {
        const double nb = t.p / 4;
        const double source_blocks = nb * N * (W - 1) * c.sparse_source_row;
        const double target_blocks =
            nb * M * (c.sparse_target + (W - 1) * c.sparse_target_row +
                      (both ? c.sparse_gauss + (W - 1) * c.sparse_gauss_row : 0));
        // Rows of all weight rows together: each source run fills one,
        // each target run reads those in reach and writes and reads its
        // combined one. Once they outgrow the last cache every byte is a
        // memory transfer.
        const double row_bytes = 8.0 * W * 8 * nb;
        // The near pairs: the windowed sum's pairs, on its cells, scaled to
        // the series' reach (when they were counted).
        const double near = plan.pairs * (2 * t.n + 1) * t.w / cells.Reach();
        const double reach = std::min(2.0 * t.n + 1, std::max(runs_s, 1.0));
        // A target run reads the rows of the source runs in its reach,
        // which are no more than the near pairs of points.
        const double read = pairs_counted ? std::min(reach * runs_t, near) : reach * runs_t;
        // Runs with no run of the other kind in reach take no moments (a
        // source run) or no series (a target run): no more runs of either
        // kind have one than there are such pairs.
        const double blocks = source_blocks * std::min(1.0, read / std::max(runs_s, 1.0)) +
                              target_blocks * std::min(1.0, read / std::max(runs_t, 1.0));
        const double per_byte = row_bytes * (reach + 2) > LastCacheBytes() ? kFarByte : kNearByte;
        // Each worker's ring of rows is fresh memory where it is larger
        // than the heap hands back and out again.
        const double ring = std::max(0.0, row_bytes * (reach + 1) - static_cast<double>(scratch::kSmall));
        const double moved = per_byte * row_bytes * (2 * runs_s + 2 * runs_t + read) +
                             kFreshByte * ring * std::min<double>(sparse_workers, std::max(runs_t, 1.0));
        const double sorted = c.series_call + start + (N + M) * (c.sparse_point + Misses(kSortBytes * (N + M)));
        // The drive's own gathers of values and weight rows in sorted
        // order, and a point's share of its runs' bookkeeping: on the
        // calling thread, as the sorts are, before the walk shares the
        // target runs (1e6 points over [0, 1e8] on 15 threads, costed as
        // shared, took the series at 99 ms against 43 for the windowed sum;
        // it took 150 on one thread).
        const double own = (2 * N + M) * kGather * (0.25 + 0.75 * Missing(kSortBytes * (N + M))) +
                           (N + M) * kRunPoint * std::min(1.0, 8 * W * (N + M) / kCoreCache);
        const double heavy =
            sorted + own +
            sparse_share * (blocks + moved + (runs_s + runs_t) * (c.run + nb * c.run_block + (W - 1) * c.run_row));
        // Light intervals take their near pairs exactly, at a cost a run
        // that no moments follow and a pair. The drive takes the cheaper of
        // the two for each interval: the cheaper of the two models for the
        // whole. A point's own cost there is that bookkeeping too.
        const double light = sorted + (N + M) * kLightPoint +
                             sparse_share * ((runs_s + runs_t) * (kLightRun + (W - 1) * kLightRow) + near * pair);
        return pairs_counted ? std::min(heavy, light) : heavy;
      };
      if (plan.drive == EngineOptions::kSparse) {
        series = sparse_drive(s, N, M);
        // The model errs by up to about 2 either way: counted whenever it
        // could matter, the mixed sum's cost among the others.
        const bool mixed_may = any && N + M >= 4096 && window_least + c.series_call + kHistogram * (N + M) < series;
        const bool runs_counted =
            any && (!(series < other) || mixed_may) && sparse_drive(s, 0, 0) < 2 * std::max(other, series);
        if (runs_counted) series = sparse_drive(s, pts.Occupied(s, true), pts.Occupied(s, false));
        // Wider intervals, fewer of them, may bring the span within the
        // blocked drive's reach (long tails about a bulk): its series is
        // chosen with what each interval costs it.
        Layout wide = layout;
        wide.interval = kBlockedInterval;
        Series b;
        const bool wide_ok = any && ChooseSeries(in.tol - kSparseRounding, in.gauss, wide, c.series, &b, erfc);
        const EngineOptions::Drive wide_drive = wide_ok ? DriveFor(b, Span(b, pts.lo, pts.hi), N + M, W) : plan.drive;
        // Its intervals are counted only where its filing alone leaves it
        // cheaper.
        if (wide_ok && wide_drive == EngineOptions::kBlocked &&
            c.series_call + start + (b.work + BlockedFiling(pts)) * parallel < series) {
          const double blocked = c.series_call + start + (b.work + BlockedExtra(b, pts, in.gauss)) * parallel;
          if (blocked < series) {
            series = blocked, plan.series = b, plan.drive = EngineOptions::kBlocked;
            plan.bound[static_cast<int>(Method::kSeries)] = b.bound.total + kSparseRounding;
          }
        }
        // Still beyond its reach, they may serve the sparse drive itself:
        // fewer runs, each of more points, where points lie alone in the
        // narrow ones (lognormal points, sigma 4, at 1e5: 7.0 to 5.5 ms),
        // though each point costs more blocks. Counted where the narrow
        // runs were, on many points (a count costs tens of microseconds),
        // and where they could be cheaper: a wide interval holds at most
        // b.w / s.w + 1 narrow ones, which bounds its runs from below.
        const double r = b.w / s.w + 1;
        if (runs_counted && wide_ok && wide_drive == EngineOptions::kSparse && plan.drive == EngineOptions::kSparse &&
            N + M >= kWideRunsLeast && b.w > s.w &&
            sparse_drive(b, pts.Occupied(s, true) / r, pts.Occupied(s, false) / r) < std::min(series, other)) {
          const double runs = sparse_drive(b, pts.Occupied(b, true), pts.Occupied(b, false));
          if (runs < series) {
            series = runs, plan.series = b;
            plan.bound[static_cast<int>(Method::kSeries)] = b.bound.total + kSparseRounding;
          }
        }
      } else {
        // The dense drive's points read their rows at random: rows beyond
        // the last cache cost each point by their bytes, which the first
        // choice leaves out (E and G of 1e6 points over [0, 1e5]: n = 2,
        // w = 2.5, 38 MB of rows, 50-76 ms over runs; n = 1, w = 5, 23 MB,
        // 47-54, in the same runs). A series chosen with them counted is
        // taken where it is cheaper so.
        if (any && plan.drive == EngineOptions::kDense) {
          Layout rows = layout;
          rows.row_byte = kRowByte, rows.row_free = LastCacheBytes();
          Series r;
          const double missed = RowsBeyond(rows, s.p, layout.spread / s.w + 1, in.gauss, erfc);
          if (ChooseSeries(in.tol - kSparseRounding, in.gauss, rows, c.series, &r, erfc) && r.w != s.w &&
              DriveFor(r, Span(r, pts.lo, pts.hi), N + M, W) == EngineOptions::kDense && r.work < s.work + missed) {
            plan.series = r;
            plan.bound[static_cast<int>(Method::kSeries)] = r.bound.total + kSparseRounding;
          }
        }
        // The chooser's own cost for uniform points, which no layout
        // exceeds; the tables counted on the points only when that could
        // change the choice. The blocked drive files the points first, and
        // its intervals and blocks that hold targets cost it their rows.
        const double filing =
            plan.drive == EngineOptions::kBlocked ? BlockedExtra(s, pts, in.gauss) : 0;
        auto cost = [&](double tables) {
          return c.series_call + start + (s.work + filing + c.series.table * (tables - s.tables)) * parallel;
        };
        series = cost(s.tables);
        // Counted too where the mixed sum could be cheaper.
        auto mixed_may = [&] {
          return any && N + M >= 4096 && window_least + c.series_call + kHistogram * (N + M) < series;
        };
        if (any && (!(series < other) || mixed_may())) series = cost(pts.DenseWork(s)) + kHistogram * (N + M);
        // Where the blocked drive would run, the sparse one too when its
        // floor is below: intervals that hold no points, or only sources or
        // only targets far from the others, cost it nothing or a pair
        // (clusters apart). Not on a few hundred points, where its fixed
        // costs, which the model leaves out, are most of it.
        if (any && plan.drive == EngineOptions::kBlocked && N + M >= 1024 && sparse_drive(s, 0, 0) < series) {
          const double runs = sparse_drive(s, pts.Occupied(s, true), pts.Occupied(s, false));
          if (runs < series) series = runs, plan.drive = EngineOptions::kSparse;
        }
      }
    }
  }

  // The mixed sum where neither the series' dense drive nor the windowed
  // sum is plainly cheapest: its cells counted, the series chosen for its
  // groups' points and reach, and its parts costed.
  const double least_other = std::min({direct > 0 ? direct : INFINITY, windowed > 0 ? windowed : INFINITY,
                                       plan.series_ok && series > 0 ? series : INFINITY});
  // The series on a part of the points, n sources and m targets, by drive:
  // their blocks, and the rows of at most `tables` intervals. A part too
  // wide for the dense drive is summed by the blocked or the sparse one,
  // at more a point.
  auto part_work = [&](const Series& s, double n, double m, double tables, EngineOptions::Drive drive) {
    const double nb = s.p / 4;
    const double points =
        n * (c.series.point + nb * (c.series.source + (W - 1) * c.series.source_row)) +
        m * (c.series.point +
             nb * (c.series.target + (W - 1) * c.series.target_row + (both ? c.series.target_gauss : 0)));
    const double per_point = drive == EngineOptions::kDense ? 1.0 : drive == EngineOptions::kBlocked ? 1.5 : 4.0;
    return per_point * points + tables * (2 * s.n + 1) * nb * W * c.series.table;
  };
  // It costs at least the windowed sum's sorts and a pass more, and saves
  // at most the windowed sum's pairs.
  const bool mixed_worth = any && plan.series_ok && N + M >= 4096 &&
                           !(plan.drive == EngineOptions::kDense && series <= least_other) &&
                           window_least + c.series_call + kHistogram * (N + M) < kMixedMargin * least_other &&
                           plan.pairs * pair * parallel > 4 * kHistogram * (N + M);
  if (in.forced == Method::kMixed || mixed_worth) {
    Layout layout;
    layout.N = N, layout.M = M, layout.W = W;
    layout.spread = pts.hi - pts.lo;
    layout.reach = std::max(std::fabs(pts.lo), std::fabs(pts.hi));
    if (!pairs_counted) plan.pairs = pts.WindowPairs(plan.cut), pairs_counted = true;
    Series probe;
    if (plan.series_ok) probe = plan.series;
    else if (!ChooseSeries(in.tol - kMixedRounding, in.gauss, layout, c.series, &probe, erfc)) probe.p = 0;
    if (probe.p > 0) {
      const MixedCount k = pts.Mixed(probe, plan.cut, in.gauss);
      // The series for the groups alone: their points, over their widest reach.
      Layout heavy = layout;
      heavy.N = std::max(1.0, k.heavy_sources), heavy.M = std::max(1.0, k.heavy_targets);
      // Each group is summed with the targets in its reach, which lie
      // beyond the group's own extent: the spread of the whole call
      // bounds theirs (the groups' extent alone let the series alias).
      heavy.spread = layout.spread;
      // Without groups it is the windowed sum and a pass more.
      plan.mixed_ok = std::isfinite(k.light_pairs) && (k.groups > 0 || in.forced == Method::kMixed) &&
                      ChooseSeries(in.tol - kMixedRounding, in.gauss, heavy, c.series, &plan.mixed, erfc);
      if (plan.mixed_ok) {
        const Series& s = plan.mixed;
        const double span = k.extent / s.w;
        const double tables = k.groups > 0 ? std::min(span * k.groups, k.heavy_sources + k.heavy_targets) : 0;
        const EngineOptions::Drive drive = DriveFor(s, span, k.heavy_sources + k.heavy_targets, W);
        // The windowed sum's sorts and walk, a pass to find the groups, the
        // light pairs, and the groups' points copied out and summed.
        double& mixed = plan.seconds[static_cast<int>(Method::kMixed)];
        mixed = window_least + c.series_call + kHistogram * (N + M) +
                parallel * (k.light_pairs * pair + part_work(s, k.heavy_sources, k.heavy_targets, tables, drive) +
                            (k.heavy_sources * W + k.heavy_targets) * kMixedCopy + k.groups * kMixedGroup);
        plan.bound[static_cast<int>(Method::kMixed)] =
            std::fmax(s.bound.total, plan.bound[static_cast<int>(Method::kWindowed)]) + kMixedRounding;

      }
    }
  }

  // A bulk apart: where the points crowd one range beside long tails, the
  // series on the bulk's sources (at the targets within cut of it; its
  // dense drive where that fits, with no sort of the bulk), and the
  // windowed sum for the tails' sources at all targets. Costed where the
  // series would not run its dense drive over all points, and taken by a
  // margin.
  const double least_so_far =
      std::min({direct > 0 ? direct : INFINITY, windowed > 0 ? windowed : INFINITY,
                plan.series_ok && series > 0 ? series : INFINITY,
                plan.mixed_ok ? plan.seconds[static_cast<int>(Method::kMixed)] : INFINITY});
  if (any && in.bulk && (N + M >= kBulkLeast || least_so_far > kBulkDear * (N + M)) &&
      !(plan.series_ok && plan.drive == EngineOptions::kDense && series <= least_so_far)) {
    double best_bulk = INFINITY;
    for (const BulkCount& k : pts.Bulks(plan.cut)) {
      // The tails' sources are sorted, and the targets beyond the bulk too
      // where the tails' tables outgrow the caches.
      const bool sort = (N - k.sources) * kTailBytes > kBulkTails;
      const double tails = N - k.sources + (sort ? std::max(0.0, M - k.targets) : 0.0);
      // The least it can cost: its passes, its tails' walk, one block a bulk point.
      // Heavy tails' own call costs no more than the windowed sum over
      // them, whose pairs are some of those of all points, and where they
      // hold crowds of their own far less: foreseen at half the fewer
      // (five crowds far apart, 1e6 sources and 1e5 targets, had been
      // foreseen more pairs in the tails than in all points, and walked
      // pair by pair: over 100 s).
      const double tail_pairs =
          k.Heavy(N + M) ? 0.5 * std::min(k.tail_pairs, pairs_counted ? plan.pairs : k.tail_pairs) : k.tail_pairs;
      const double floor = start + kBulkPoint * (N + M) + c.window_call + c.window_point * tails +
                           parallel * (M * c.window_target + tail_pairs * pair +
                                       (c.series.point + c.series.source) * (k.sources + k.targets));
      // Heavy tails are a call of their own, no costlier than the windowed
      // sum over them: such a bulk apart is taken without the margin (10%
      // of 1e6 points on each of three crowds far apart beside far tails:
      // the windowed sum, 196 s).
      const double margin = k.Heavy(N + M) ? 1.0 : kBulkMargin;
      if (!(k.sources >= 1 && k.targets >= 1 && floor < margin * least_so_far && floor < best_bulk)) continue;
      Layout bulk;
      bulk.N = k.sources, bulk.M = k.targets, bulk.W = W;
      bulk.spread = k.hi - k.lo + 2 * plan.cut;
      bulk.reach = std::max(std::fabs(k.lo - plan.cut), std::fabs(k.hi + plan.cut));
      Series s;
      if (!ChooseSeries(in.tol - kMixedRounding - kSparseRounding, in.gauss, bulk, c.series, &s, erfc)) continue;
      // A bulk spread over more intervals than it has points (points over
      // many orders of magnitude, whose tails hold pairs only a wide bulk
      // keeps) takes the blocked or the sparse drive, costed as the mixed
      // sum's groups are.
      const double span = Span(s, k.lo - plan.cut, k.hi + plan.cut);
      const EngineOptions::Drive drive = DriveFor(s, span, k.sources + k.targets, W);
      const double work = drive == EngineOptions::kDense
                              ? s.work
                              : part_work(s, k.sources, k.targets, std::min(span, k.sources + k.targets), drive);
      const double cost = floor + c.series_call + parallel * work -
                          parallel * (c.series.point + c.series.source) * (k.sources + k.targets);
      if (cost < margin * least_so_far && cost < best_bulk)
        best_bulk = cost, plan.bulk = k, plan.bulk_series = s, plan.bulk_sort = sort;
    }
    if (best_bulk < INFINITY) {
      plan.bulk_ok = true;
      plan.bulk_most_pairs = plan.bulk.tail_pairs + (least_so_far - best_bulk) / (parallel * pair);
      plan.seconds[static_cast<int>(Method::kMixed)] = best_bulk;
      plan.bound[static_cast<int>(Method::kMixed)] =
          std::fmax(plan.bulk_series.bound.total + kSparseRounding, plan.bound[static_cast<int>(Method::kWindowed)]) +
          kMixedRounding;
      plan.method = Method::kMixed;
      return plan;
    }
  }

  if (!any) {
    plan.method = in.forced;
    return plan;
  }
  double best = INFINITY;
  for (Method m : {Method::kSeries, Method::kWindowed, Method::kDirect, Method::kMixed}) {
    const double t = plan.seconds[static_cast<int>(m)];
    if (t <= 0 || (m == Method::kSeries && !plan.series_ok) || (m == Method::kMixed && !plan.mixed_ok)) continue;
    // The dense drive's cost is a bound that clustered points stay far
    // below: the mixed sum must beat the least the series can cost. Its
    // own model is the least tried: it must win by a margin.
    if (m == Method::kMixed && plan.series_ok && plan.drive == EngineOptions::kDense && !(t < series_least))
      continue;
    if (m == Method::kMixed && !(t < kMixedMargin * best)) continue;
    if (t < best) best = t, plan.method = m;
  }
  // The exact sums run wherever the series cannot.
  if (!(best < INFINITY)) plan.method = Method::kWindowed;
  return plan;
}

}  // namespace erfcsum
