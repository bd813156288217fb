// Adversaries of the choice's counts of occupied intervals, taken from a
// sample of the points, and of the series the choice settles on: whichever
// of its series and drives runs must meet the bound it reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/call.h"
#include "choice/choice.h"
#include "choice/parameters.h"
#include "exec/series.h"
#include "grid/grid.h"

#include "exact_sums.h"
#include "fixtures.h"

namespace erfcsum {
namespace {

using ref::Data;
using ref::ProblemOf;
using ref::Uniform;
using ref::PairSums;
using ref::PairSumsAt;
using ref::Ratio;

// Occupied intervals of grids of width 1 and 2.5 against a set of the
// grid's keys, on layouts of 1e5 points, too many intervals to mark, that
// users have: clusters of a few points each, contiguous in the array but
// in no order of place (data sets joined one after another); a 2 x N
// matrix of points and their neighbours taken as one array; points on an
// even grid whose step is the series' w. The sample sees one point a
// cluster or pair and no interval twice, and Chao's estimate then takes
// every point for an interval of its own (clusters of 10 counted 10 times
// over: on such points, y = x, tol 1e-6, E and G, one thread, the choice
// took the windowed sum, 17.6 ms, where the series takes 6.6); points in
// order on a grid are counted by the spread between samples as if placed
// at random, 1 - 1/e of them.
TEST(ChoiceAdversary, CountsTheIntervalsOfCommonLayouts) {
  const std::int64_t n = 100000;
  std::mt19937_64 g(41);
  struct Row {
    std::string name;
    std::vector<double> x;
  };
  std::vector<Row> rows;
  for (std::int64_t run : {10, 24}) {
    // Runs of `run` points within 0.03, 100 apart, the runs shuffled.
    std::vector<std::int64_t> order(static_cast<std::size_t>(n / run));
    for (std::size_t k = 0; k < order.size(); ++k) order[k] = static_cast<std::int64_t>(k);
    std::shuffle(order.begin(), order.end(), g);
    std::vector<double> x;
    for (std::int64_t k : order)
      for (std::int64_t i = 0; i < run; ++i) x.push_back(100.0 * static_cast<double>(k) + 0.3 + 1e-3 * static_cast<double>(i));
    rows.push_back({"clusters of " + std::to_string(run) + " in no order", x});
  }
  {
    const std::vector<double> u = Uniform(n / 2, 0, 10.0 * n, g);
    std::vector<double> x;
    for (double v : u) x.push_back(v), x.push_back(v + 0.01);
    rows.push_back({"points beside their neighbours", x});
  }
  for (double step : {1.0, 2.5}) {
    std::vector<double> x(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) x[i] = step * static_cast<double>(i);
    rows.push_back({"an even grid of step " + std::to_string(step), x});
  }
  for (const Row& r : rows)
    for (double w : {1.0, 2.5}) {
      Series s;
      s.w = w;
      const std::vector<double> q(r.x.size(), 1.0);
      const Problem pb = ProblemOf(q, r.x, r.x);
      std::set<double> keys;
      for (double v : r.x) keys.insert(GridIndex(v, 1 / s.w));
      const double exact = static_cast<double>(keys.size());
      const PointsSummary summary(pb);
      const double counted = summary.Occupied(s, true);
      EXPECT_LE(counted, 1.5 * exact) << r.name << ", w " << w << ": " << counted << " for " << exact;
      EXPECT_GE(counted, exact / 1.5) << r.name << ", w " << w << ": " << counted << " for " << exact;
    }
}

// The series a call runs, whether the first the choice found or one it
// took for the blocked or sparse drive's intervals or the dense drive's
// rows beyond the last cache, carries its own bound: Info's bound meets
// tol and the results lie within it, at the extremes of y and 30 targets
// taken at random. Long tails (lognormal, sigma 4; Cauchy), clusters far
// apart and uniform points over a wide spread; E, E and G, G alone; 1 and
// 3 rows; 1 and 4 threads. Each path is seen at least once.
TEST(ChoiceAdversary, WhicheverSeriesRunsMeetsItsBound) {
  std::mt19937_64 g(43);
  struct Layout_ {
    std::string name;
    std::vector<double> x, y;
  };
  std::vector<Layout_> layouts;
  const std::int64_t n = 100000;
  {
    std::lognormal_distribution<double> ln(0, 4);
    Layout_ l{"lognormal, sigma 4", std::vector<double>(n), std::vector<double>(n)};
    for (double& v : l.x) v = ln(g);
    for (double& v : l.y) v = ln(g);
    layouts.push_back(l);
  }
  {
    std::cauchy_distribution<double> c(0, 1);
    Layout_ l{"Cauchy", std::vector<double>(n), std::vector<double>(n)};
    for (double& v : l.x) v = c(g);
    for (double& v : l.y) v = c(g);
    layouts.push_back(l);
  }
  {
    std::normal_distribution<double> nd(0, 1);
    std::uniform_int_distribution<int> at(0, 9);
    Layout_ l{"10 clusters 1e5 apart", std::vector<double>(n), std::vector<double>(n)};
    for (double& v : l.x) v = 1e5 * at(g) + nd(g);
    for (double& v : l.y) v = 1e5 * at(g) + nd(g);
    layouts.push_back(l);
  }
  layouts.push_back({"uniform over 1e5", Uniform(1000000, 0, 1e5, g), Uniform(1000000, 0, 1e5, g)});
  // Series run that are not the first, by the drive they ran on.
  int first = 0, other[4] = {0, 0, 0, 0};
  for (const Layout_& l : layouts)
    for (int W : {1, 3}) {
      if (W == 3 && l.x.size() > 100000) continue;
      Data d;
      d.W = W, d.x = l.x, d.y = l.y;
      d.q = Uniform(static_cast<std::int64_t>(l.x.size()) * W, -1, 1, g);
      std::vector<std::size_t> at = {
          static_cast<std::size_t>(std::min_element(d.y.begin(), d.y.end()) - d.y.begin()),
          static_cast<std::size_t>(std::max_element(d.y.begin(), d.y.end()) - d.y.begin())};
      std::uniform_int_distribution<std::size_t> pick(0, d.y.size() - 1);
      for (int k = 0; k < 30; ++k) at.push_back(pick(g));
      const PairSums want = PairSumsAt(d, at);
          for (double tol : {1e-6, 1e-10, 1e-13})
        for (int kind = 0; kind < 3; ++kind)
          for (int threads : {1, 4}) {
            Options o;
            o.tol = tol, o.erfc = kind < 2, o.gauss = kind > 0, o.threads = threads;
            SCOPED_TRACE(l.name + ", W " + std::to_string(W) + ", tol " + std::to_string(tol) +
                         (kind == 0 ? ", E" : kind == 1 ? ", E and G" : ", G alone") + ", " +
                         std::to_string(threads) + " threads");
            std::vector<double> E(d.y.size() * W, NAN), G(d.y.size() * W, NAN);
            const Info info =
                erfcsum::Sum(d.q.data(), W, d.x.data(), d.N(), d.y.data(), d.M(), o, E.data(), G.data());
            EXPECT_LE(info.bound, tol);
            if (o.erfc) {
              EXPECT_LE(Ratio(E, want.E, want, info.bound), 1) << "E";
            }
            if (o.gauss) {
              EXPECT_LE(Ratio(G, want.G, want, info.bound), 1) << "G";
            }
            // Whether the series that ran is the first one these points' extremes give.
            if (info.method != Method::kSeries) continue;
            Layout layout;
            layout.N = static_cast<double>(d.N()), layout.M = static_cast<double>(d.M()), layout.W = W;
            const double lo = std::min(*std::min_element(d.x.begin(), d.x.end()), *std::min_element(d.y.begin(), d.y.end()));
            const double hi = std::max(*std::max_element(d.x.begin(), d.x.end()), *std::max_element(d.y.begin(), d.y.end()));
            layout.spread = hi - lo, layout.reach = std::max(std::fabs(lo), std::fabs(hi));
            Series s;
            ASSERT_TRUE(ChooseSeries(tol - kSparseRounding, o.gauss, layout, CostsOf(kernels::Best()).series, &s,
                                     o.erfc || !o.gauss));
            if (s.w == info.w && s.p == info.p) {
              ++first;
              continue;
            }
            const Choice plan = ChoiceOf(Shape{d.N(), d.M(), W}, d.q.data(), d.x.data(), d.y.data(), o);
            if (plan.series_ok && plan.series.w == info.w) ++other[plan.drive];
          }
    }
  EXPECT_GT(first, 0);
  // Where the costs are the ones these layouts were found with.
  if (&kernels::Best() != &kernels::Generic()) {
    EXPECT_GT(other[EngineOptions::kDense], 0) << "no series for the dense drive's rows ran";
    EXPECT_GT(other[EngineOptions::kBlocked], 0) << "no series for the blocked drive's intervals ran";
    EXPECT_GT(other[EngineOptions::kSparse], 0) << "no series of the sparse drive's wider intervals ran";
  }
}

// The direct sum splits its targets among the threads: fewer targets than
// threads leave the others idle. One or two targets among 1e6 sources on
// [0, 10] (every pair near), 8 threads asked, tol 1e-10: the direct sum's
// pairs run on one or two threads, 3.6 to 6.4 ms, where the series takes
// 2.3 to 3.7; costed as if all 8 shared them, the choice took the direct
// sum, E and G at one target 7.4 ms against 3.3 for the series.
TEST(ChoiceAdversary, DirectSumOfFewTargetsRunsOnAsManyThreads) {
  const std::int64_t N = 1000000;
  std::mt19937_64 g(5);
  std::uniform_real_distribution<double> u(0, 10);
  std::vector<double> x(N), q(N, 1.0), y(2);
  for (double& v : x) v = u(g);
  for (double& v : y) v = u(g);
  struct Row {
    std::int64_t M;
    bool erfc, gauss;
  };
  for (const Row r : {Row{1, true, false}, Row{1, false, true}, Row{1, true, true}, Row{2, true, false},
                      Row{2, false, true}}) {
    Options o;
    o.tol = 1e-10, o.erfc = r.erfc, o.gauss = r.gauss, o.threads = 8;
    Shape s;
    s.N = N, s.M = r.M, s.W = 1;
    const Choice plan = ChoiceOf(s, q.data(), x.data(), y.data(), o);
    EXPECT_NE(plan.method, Method::kDirect)
        << r.M << " targets, E " << r.erfc << ", G " << r.gauss << ": direct foreseen "
        << plan.seconds[static_cast<int>(Method::kDirect)] << " s, series "
        << plan.seconds[static_cast<int>(Method::kSeries)] << " s";
  }
}

// The series' sparse drive sorts and gathers its points on the calling
// thread; only its walk of the target runs is shared. Sparse points (1e5
// and 1e6 of them, spread 1e3 apart), 8 and 15 threads: costed as if the
// threads shared the sorts too, the choice took the series at 2.5 to 2.7
// times the windowed sum's time (1e6: 99-105 ms against 40-43).
TEST(ChoiceAdversary, SparseSeriesSortsOnOneThread) {
  for (const std::int64_t n : {100000, 1000000}) {
    std::mt19937_64 g(9);
    std::uniform_real_distribution<double> u(0, 1e3 * static_cast<double>(n));
    std::vector<double> x(n), y(n), q(n, 1.0);
    for (double& v : x) v = u(g);
    for (double& v : y) v = u(g);
    for (const int threads : {8, 15}) {
      Options o;
      o.tol = 1e-10, o.threads = threads;
      Shape s;
      s.N = n, s.M = n, s.W = 1;
      const Choice plan = ChoiceOf(s, q.data(), x.data(), y.data(), o);
      EXPECT_EQ(plan.method, Method::kWindowed)
          << n << " points, " << threads << " threads: series foreseen "
          << plan.seconds[static_cast<int>(Method::kSeries)] << " s, windowed "
          << plan.seconds[static_cast<int>(Method::kWindowed)] << " s";
    }
  }
}

}  // namespace
}  // namespace erfcsum
