#include "plan.h"

#include <algorithm>
#include <bitset>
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

// Every step-th of count values, at most `most` of them.
std::int64_t Step(std::int64_t count, std::int64_t most) { return (count + most - 1) / most; }

// The pairs the windowed sum takes: for each target, the sources of its
// cell and of the two beside it, on the grid it uses; counted exactly for
// up to 4096 sources and 4096 targets, else from as many evenly taken,
// each standing for the points skipped. A 96 KiB hash table keeps the
// estimate in cache and its cost the same whatever the spread.
double WindowPairs(const Problem& pb, double cut) {
  const WindowGrid grid(pb.lo, pb.hi, cut, static_cast<double>(pb.N + pb.M));
  const std::int64_t ss = Step(pb.N, 4096), ts = Step(pb.M, 4096);
  constexpr int kBits = 13;  // twice the sources sampled, at most
  constexpr std::size_t kSize = std::size_t{1} << kBits;
  constexpr std::uint64_t kEmpty = ~std::uint64_t{0};
  std::vector<std::uint64_t> cell(kSize, kEmpty);
  std::vector<std::uint32_t> count(kSize, 0);
  auto slot = [&](std::uint64_t c) {
    std::size_t h = static_cast<std::size_t>(c * 0x9E3779B97F4A7C15ULL >> (64 - kBits));
    while (cell[h] != kEmpty && cell[h] != c) h = (h + 1) & (kSize - 1);
    return h;
  };
  double sampled_n = 0, sampled_m = 0, hits = 0;
  for (std::int64_t i = 0; i < pb.N; i += ss, sampled_n += 1) {
    const auto c = static_cast<std::uint64_t>(grid.Cell(pb.x[i]));
    const std::size_t h = slot(c);
    cell[h] = c, ++count[h];
  }
  for (std::int64_t j = 0; j < pb.M; j += ts, sampled_m += 1) {
    const auto c = static_cast<std::uint64_t>(grid.Cell(pb.y[j]));
    for (std::uint64_t d = c > 0 ? c - 1 : 0; d <= c + 1; ++d) hits += count[slot(d)];
  }
  return hits * (static_cast<double>(pb.N) / sampled_n) * (static_cast<double>(pb.M) / sampled_m);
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
// 65536 of them, evenly taken, by linear counting (hashed into a bitmap of
// 2^19 bits, 64 KiB, whose share e of clear bits gives -2^19 ln e of
// them), and for more points each distinct one counted as many times as
// points were skipped.
double Occupied(const double* v, std::int64_t count, const Series& s) {
  if (count == 0) return 0;
  const std::int64_t step = Step(count, 65536);
  constexpr int kBits = 19;
  std::vector<std::uint64_t> bits(std::size_t{1} << (kBits - 6), 0);
  const double inv = 1 / s.w;
  double sampled = 0;
  for (std::int64_t i = 0; i < count; i += step, sampled += 1) {
    // Truncation merges intervals -1 and 0 at most: good enough to count.
    const auto k = static_cast<std::uint64_t>(static_cast<std::int64_t>(v[i] * inv));
    const auto h = static_cast<std::size_t>(k * 0x9E3779B97F4A7C15ULL >> (64 - kBits));
    bits[h >> 6] |= std::uint64_t{1} << (h & 63);
  }
  double set = 0;
  for (std::uint64_t b : bits) set += static_cast<double>(std::bitset<64>(b).count());
  const double all = static_cast<double>(std::size_t{1} << kBits);
  const double distinct = set < all ? std::min(sampled, -all * std::log1p(-set / all)) : sampled;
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
  // The windowed sum before its pairs are counted, and then with them.
  const double window_least =
      start + kCellPoint * (N + M) + M * (kTarget + kTargetRow * W) * parallel +
      // Small tables come again from the heap; large ones are fresh pages.
      (kWindowBytes * (N + M) > 1048576 ? kFreshByte * kWindowBytes * (N + M) : 0) +
      (N + M) * Misses(kWindowBytes * (N + M));
  if (in.forced == Method::kWindowed || (any && window_least < direct))
    windowed = window_least + kHistogram * (N + M) + WindowPairs(pb, plan.cut) * pair * parallel;
  // The least the series can cost: one block a point.
  const double other = std::min(direct > 0 ? direct : INFINITY, windowed > 0 ? windowed : INFINITY);
  const double series_least = kSeriesCall + kSeriesBlock * W * (N + M) * parallel;
  if (in.forced == Method::kSeries || (any && series_least < other)) {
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
      if (dense) {
        const bool refine = any && !(kSeriesCall + kSeriesBlock * gauss * s.work * parallel < other);
        const double work = refine ? DenseWork(pb, s, static_cast<std::int64_t>(span)) : s.work;
        series = kSeriesCall + start + (refine ? kHistogram * (N + M) : 0) +
                 kSeriesBlock * gauss * work * parallel;
      } else {
        auto sparse = [&](double runs) {
          return kSeriesCall + start + (N + M) * (kSeriesSparse + Misses(kSortBytes * (N + M))) +
                 gauss * parallel * nb * ((N + M) * kSeriesBlock * W + runs * kSeriesRun * (3.5 + W));
        };
        series = sparse(N + M);
        if (any && !(series < other) && sparse(0) < other)
          series = sparse(Occupied(pb.x, pb.N, s) + Occupied(pb.y, pb.M, s));
      }
    }
  }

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
