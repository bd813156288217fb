#include "plan.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "pair_sums.h"

namespace erfcsum {
namespace {

// Seconds, measured by bench/methods_bench on one core with AVX2; the
// portable kernels take kGenericPairs times as long for a pair.
constexpr double kPair = 6e-9;            // erfc of one source-target pair
constexpr double kPairGauss = 6e-9;       // and its Gaussian
constexpr double kPairRow = 0.6e-9;       // each further weight row of a pair
constexpr double kGenericPairs = 3.5;
constexpr double kTarget = 40e-9;         // set-up of one target, direct or windowed
constexpr double kTargetRow = 5e-9;       // and of each weight row
constexpr double kCellPoint = 10e-9;      // a point of the windowed sum's counting sorts
constexpr double kFreshByte = 0.75e-9;    // a byte of fresh memory: its page fault and clearing
constexpr double kWindowBytes = 48;       // of it, a point of the windowed sum, when large
constexpr double kSortBytes = 24;         // a point of the series' sorts, points taken apart
constexpr double kMiss = 125e-9;          // a point whose tables have left the last cache
constexpr double kSeriesBlock = 2.3e-9;   // of the series' work unit
constexpr double kSeriesGauss = 1.25;     // E and G against E
constexpr double kSeriesSparse = 15e-9;   // a point, when the engine sorts
constexpr double kSeriesRun = 5.4e-9;     // a block of a run of points, then, per (3.5 + W)
constexpr double kSeriesCall = 35e-6;     // tables and set-up of one series call
constexpr double kHistogram = 2e-9;       // a point of the density estimate
constexpr double kThreadStart = 30e-6;

// Random reads of tables that no longer fit the last-level cache (about
// 32 MB here) cost a miss a point, beginning at half of it.
double Misses(double bytes) { return kMiss * std::clamp((bytes - 16e6) / 32e6, 0.0, 1.0); }

// The pairs the windowed sum takes: for each target, the sources of its
// cell and of the two beside it, on the grid it uses. The counts cost a
// word a cell.
double WindowPairs(const Problem& pb, double cut) {
  const WindowGrid grid(pb.lo, pb.hi, cut, static_cast<double>(pb.N + pb.M));
  const std::vector<std::uint32_t> start = CellStarts(grid, pb.x, pb.N);
  double pairs = 0;
  for (std::int64_t j = 0; j < pb.M; ++j) {
    const std::int64_t c = grid.Cell(pb.y[j]);
    pairs += start[std::min(grid.cells, c + 2)] - start[std::max<std::int64_t>(0, c - 1)];
  }
  return pairs;
}

// Which of the span intervals of the series' grid from the one of lo hold
// one of the values. Offsets from the first interval's start are not
// negative: truncation is the floor, and cheap.
std::vector<char> Marks(const double* v, std::int64_t count, const Series& s, double lo,
                        std::int64_t span) {
  const double inv = 1 / s.w, start = std::floor(lo * inv) * s.w;
  std::vector<char> marks(span, 0);
  for (std::int64_t i = 0; i < count; ++i)
    marks[std::min<std::int64_t>(span - 1, static_cast<std::int64_t>((v[i] - start) * inv))] = 1;
  return marks;
}

// Intervals of the series' grid that hold points, in time and memory that
// follow the points, not their spread: the distinct intervals among at most
// 65536 of them, evenly taken, in a hash table, and for more points each
// distinct one found counted as many times as points were skipped.
double Occupied(const double* v, std::int64_t count, const Series& s) {
  if (count == 0) return 0;
  const std::int64_t step = (count + 65535) / 65536;
  std::size_t size = 1;
  while (size < 2 * static_cast<std::size_t>(count / step + 1)) size *= 2;
  std::vector<std::int64_t> table(size, INT64_MIN);
  const double inv = 1 / s.w;
  double distinct = 0;
  for (std::int64_t i = 0; i < count; i += step) {
    // Truncation merges intervals -1 and 0 at most: good enough to count.
    const auto k = static_cast<std::int64_t>(v[i] * inv);
    std::size_t h = static_cast<std::size_t>(k * 0x9E3779B97F4A7C15ULL) & (size - 1);
    while (table[h] != INT64_MIN && table[h] != k) h = (h + 1) & (size - 1);
    if (table[h] == INT64_MIN) table[h] = k, distinct += 1;
  }
  return std::min(static_cast<double>(count), distinct * static_cast<double>(step));
}

// The series' work units (see ChooseSeries) counted on its own grid, for
// the rows of every interval between the extremes: the intervals that hold
// targets, those that hold sources, and the source intervals within n of
// each target interval.
double DenseWork(const Problem& pb, const Series& s, std::int64_t span) {
  const std::vector<char> src = Marks(pb.x, pb.N, s, pb.lo, span);
  const std::vector<char> tgt = Marks(pb.y, pb.M, s, pb.lo, span);
  std::vector<std::int64_t> before(span + 1, 0);
  double Ks = 0, Kt = 0, reach = 0;
  for (std::int64_t k = 0; k < span; ++k) before[k + 1] = before[k] + src[k], Ks += src[k];
  for (std::int64_t k = 0; k < span; ++k) {
    if (!tgt[k]) continue;
    Kt += 1;
    reach += static_cast<double>(before[std::min(span, k + s.n + 1)] - before[std::max<std::int64_t>(0, k - s.n)]);
  }
  const double nb = s.p / 4;
  return nb * pb.W * (static_cast<double>(pb.N) + pb.M + reach) + 8 * nb * (Kt + Ks);
}

}  // namespace

Plan ChoosePlan(const PlanInput& in, const Problem& pb) {
  Plan plan;
  const double N = static_cast<double>(pb.N), M = static_cast<double>(pb.M), W = pb.W;
  const double threads = std::max(1, in.threads);
  const double parallel = 1 / threads;
  const double start = threads > 1 ? kThreadStart * threads : 0;
  const double generic = kernels::Best().pairs == kernels::Generic().pairs ? kGenericPairs : 1;
  const double pair = generic * (kPair + (in.gauss ? kPairGauss : 0)) + (W - 1) * kPairRow;
  const double b = in.tol - kEngineRounding;
  plan.cut = WindowCut(b / 2, in.gauss);

  const bool any = in.forced == Method::kAuto;
  double& direct = plan.seconds[static_cast<int>(Method::kDirect)];
  double& windowed = plan.seconds[static_cast<int>(Method::kWindowed)];
  double& series = plan.seconds[static_cast<int>(Method::kSeries)];
  if (any || in.forced == Method::kDirect) direct = start + M * (kTarget + kTargetRow * W + N * pair) * parallel;
  // The least the windowed sum can cost, before the density is looked at,
  // and the least the series can (one block).
  const double window_least =
      start + kCellPoint * (N + M) + M * (kTarget + kTargetRow * W) * parallel +
      // Small tables come again from the heap; large ones are fresh pages.
      (kWindowBytes * (N + M) > 1048576 ? kFreshByte * kWindowBytes * (N + M) : 0) +
      (N + M) * Misses(kWindowBytes * (N + M));
  const double series_least = kSeriesCall + kSeriesBlock * W * (N + M) * parallel;
  if (in.forced == Method::kSeries ||
      (any && series_least < std::min(direct, window_least))) {
    Layout layout;
    layout.N = N, layout.M = M, layout.W = W;
    layout.spread = pb.hi - pb.lo;
    layout.reach = std::max(std::fabs(pb.lo), std::fabs(pb.hi));
    plan.series_ok = ChooseSeries(in.tol, in.gauss, layout, &plan.series);
    if (plan.series_ok) {
      const Series& s = plan.series;
      const double span = Span(s, pb.lo, pb.hi);
      const bool dense = DenseDrive(s, span, pb, in.gauss);
      const double gauss = in.gauss ? kSeriesGauss : 1, nb = s.p / 4;
      // First as for uniform points, which no layout exceeds; the intervals
      // that hold points are counted only when that could change the choice.
      const double other = std::min(direct, window_least);
      const bool refine = any && !(kSeriesCall + kSeriesBlock * gauss * s.work * parallel < other);
      if (dense) {
        const double work = refine ? DenseWork(pb, s, static_cast<std::int64_t>(span)) : s.work;
        series = kSeriesCall + start + (refine ? kHistogram * (N + M) : 0) +
                 kSeriesBlock * gauss * work * parallel;
      } else {
        const double runs = refine ? Occupied(pb.x, pb.N, s) + Occupied(pb.y, pb.M, s)
                                   : N + M;
        series = kSeriesCall + start + (N + M) * (kSeriesSparse + Misses(kSortBytes * (N + M))) +
                 gauss * parallel * nb * ((N + M) * kSeriesBlock * W + runs * kSeriesRun * (3.5 + W));
      }
    }
  }
  const double other = std::min(direct, plan.series_ok ? series : INFINITY);
  if (in.forced == Method::kWindowed || (any && window_least < other))
    windowed = window_least + kHistogram * (N + M) + WindowPairs(pb, plan.cut) * pair * parallel;

  if (!any) {
    plan.method = in.forced;
    return plan;
  }
  double best = INFINITY;
  for (Method m : {Method::kSeries, Method::kWindowed, Method::kDirect}) {
    const double t = plan.seconds[static_cast<int>(m)];
    if (t <= 0 || (m == Method::kSeries && !plan.series_ok)) continue;
    if (t < best) best = t, plan.method = m;
  }
  // The exact sums run wherever the series cannot.
  if (!(best < INFINITY)) plan.method = Method::kWindowed;
  return plan;
}

}  // namespace erfcsum
