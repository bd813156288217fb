#include "plan.h"

#include <algorithm>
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
constexpr double kSortStep = 3e-9;        // a step of sorting: N log2 N of them
constexpr double kSearchStep = 4e-9;      // a step of finding a window: log2 N a target
constexpr double kSeriesBlock = 2.3e-9;   // of the series' work unit
constexpr double kSeriesGauss = 1.25;     // E and G against E
constexpr double kSeriesSparse = 15e-9;   // a point, when the engine sorts
constexpr double kSeriesCall = 20e-6;     // tables and set-up of one series call
constexpr double kHistogram = 2e-9;       // a point of the density estimate
constexpr double kThreadStart = 30e-6;

// Source-target pairs within `cut` of each other, estimated from counts of
// the points on a grid of cells at least `cut` wide: uniform within cells.
double WindowPairs(const Problem& pb, double cut) {
  const double spread = pb.hi - pb.lo;
  const double cells_max = std::min(2.0 * (pb.N + pb.M) + 64, 4194304.0);
  const double width = std::max(cut, spread / cells_max);
  const std::int64_t cells = static_cast<std::int64_t>(spread / width) + 1;
  std::vector<std::uint32_t> S(cells + 2, 0), T(cells + 2, 0);
  const double inv = 1 / width;
  for (std::int64_t i = 0; i < pb.N; ++i)
    ++S[1 + std::min<std::int64_t>(cells - 1, static_cast<std::int64_t>((pb.x[i] - pb.lo) * inv))];
  for (std::int64_t j = 0; j < pb.M; ++j)
    ++T[1 + std::min<std::int64_t>(cells - 1, static_cast<std::int64_t>((pb.y[j] - pb.lo) * inv))];
  // A window of 2 cut around a target inside a cell sees about that share
  // of the cell and its two neighbours.
  const double share = std::min(1.0, 2 * cut / (3 * width));
  double pairs = 0;
  for (std::int64_t c = 1; c <= cells; ++c)
    if (T[c]) pairs += T[c] * (static_cast<double>(S[c - 1]) + S[c] + S[c + 1]);
  return std::min(pairs * share, static_cast<double>(pb.N) * pb.M);
}

}  // namespace

Plan ChoosePlan(const PlanInput& in, const Problem& pb) {
  Plan plan;
  const double N = static_cast<double>(pb.N), M = static_cast<double>(pb.M), W = pb.W;
  const double threads = std::max(1, in.threads);
  const double parallel = 1 / threads + 0.0;
  const double start = threads > 1 ? kThreadStart * threads : 0;
  const double generic = kernels::Best().pairs == kernels::Generic().pairs ? kGenericPairs : 1;
  const double pair = generic * (kPair + (in.gauss ? kPairGauss : 0)) + (W - 1) * kPairRow;
  const double logN = std::log2(N + 2);
  const double b = in.tol - kEngineRounding;
  plan.cut = WindowCut(b / 2, in.gauss);

  const bool any = in.forced == Method::kAuto;
  if (any || in.forced == Method::kSeries) {
    Layout layout;
    layout.N = N, layout.M = M, layout.W = W;
    layout.spread = pb.hi - pb.lo;
    layout.reach = std::max(std::fabs(pb.lo), std::fabs(pb.hi));
    plan.series_ok = ChooseSeries(in.tol, in.gauss, layout, &plan.series);
    if (plan.series_ok) {
      const Series& s = plan.series;
      const double span = std::floor(pb.hi / s.w) - std::floor(pb.lo / s.w) + 1;
      const bool dense = span * W * s.p * 16.0 * (in.gauss ? 3 : 2) <= 8e6 && span <= 4.0 * (N + M) + 64;
      plan.seconds[static_cast<int>(Method::kSeries)] =
          kSeriesCall + start +
          kSeriesBlock * (in.gauss ? kSeriesGauss : 1) * s.work * parallel +
          (dense ? 0 : kSeriesSparse * (N + M));
    }
  }
  if (any || in.forced == Method::kDirect)
    plan.seconds[static_cast<int>(Method::kDirect)] =
        start + M * (kTarget * W + N * pair) * parallel;
  if (any || in.forced == Method::kWindowed) {
    // The least it can cost, before the density is looked at.
    const double least = kSortStep * N * logN + M * (kTarget * W + kSearchStep * logN) * parallel;
    double best_other = INFINITY;
    for (Method m : {Method::kSeries, Method::kDirect}) {
      const double t = plan.seconds[static_cast<int>(m)];
      if (t > 0 && (m != Method::kSeries || plan.series_ok)) best_other = std::min(best_other, t);
    }
    if (!any || least < best_other) {
      const double pairs = any ? WindowPairs(pb, plan.cut) : 0;
      plan.seconds[static_cast<int>(Method::kWindowed)] =
          start + least + pairs * pair * parallel + (any ? kHistogram * (N + M) : 0);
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
