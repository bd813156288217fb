// Adversarial layouts for the bulk apart, the windowed sum's walk and the
// series' dense drive on several threads, against sums of our own in long
// double: bulks beside long tails with points on and one ulp beside the
// bulk's edges and its cut, tails whose hidden crowds the choice's sample
// skips (the bulk then hands back), sparse tails whose intervals the dense
// drive's parts must remember from one piece to the next, and tiny
// windowed sums whose cells hold 0 to 5 sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/call.h"
#include "choice/choice.h"
#include "exec/exact.h"
#include "exec/problem.h"
#include "fixtures.h"

namespace erfcsum {
namespace {

using ref::AbsSums;
using ref::Data;
using ref::PairSums;
using ref::ShapeOf;

// The largest error at the reference's targets over bound * sum |q| of its
// row, with what ran.
struct Checked {
  double ratio = 0;
  Report report;
};

Checked Check(const Data& d, const Options& o, const PairSums& exact) {
  const Shape s = ShapeOf(d);
  std::vector<double> E(s.M * d.W, NAN), G(s.M * d.W, NAN);
  Checked c;
  c.report = Sum(s, d.q.data(), d.x.data(), d.y.data(), o, o.erfc ? E.data() : nullptr, o.gauss ? G.data() : nullptr);
  if (o.erfc) c.ratio = std::fmax(c.ratio, ref::Ratio(E, exact.E, exact, c.report.bound));
  if (o.gauss) c.ratio = std::fmax(c.ratio, ref::Ratio(G, exact.G, exact, c.report.bound));
  return c;
}

// A few hundred targets evenly taken, with those of `also`.
std::vector<std::size_t> Targets(std::size_t M, std::vector<std::size_t> also) {
  for (std::size_t j = 0; j < M; j += std::max<std::size_t>(1, M / 300)) also.push_back(j);
  std::sort(also.begin(), also.end());
  also.erase(std::unique(also.begin(), also.end()), also.end());
  return also;
}

// Sparse tails beside a crowd in [0, 1]: the dense drive's parts each take
// many pieces of the sources, and the tails' intervals hold sources only in
// some of them. Every thread count must find the tail sources near the
// tail targets.
TEST(DenseParts, TailSourcesOnAnyThreads) {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> u(0, 1);
  Data d;
  auto point = [&] { return u(rng) < 0.03 ? std::exp(10 * u(rng)) : u(rng); };
  for (int i = 0; i < 40000; ++i) d.x.push_back(point()), d.q.push_back(2 * u(rng) - 1);
  for (int j = 0; j < 20000; ++j) d.y.push_back(point());
  std::vector<std::size_t> tail;
  for (std::size_t j = 0; j < d.y.size(); ++j)
    if (d.y[j] > 2) tail.push_back(j);
  const std::vector<std::size_t> at = Targets(d.y.size(), tail);
  const PairSums exact = ref::NearSumsAt(d, at);
  for (const int threads : {1, 2, 3, 8}) {
    Options o;
    o.tol = 6e-9, o.gauss = true, o.threads = threads;
    const Checked c = Check(d, o, exact);
    ASSERT_EQ(c.report.method, Method::kSeries);
    ASSERT_EQ(c.report.plan.drive, EngineOptions::kDense) << "the fixture no longer runs the dense drive";
    EXPECT_LE(c.ratio, 1) << threads << " threads";
  }
}

// Bulks beside long tails: the plan's bulk is found first, then sources
// and targets put at its edges, one ulp beside them and at its cut, at
// places the choice's sample skips (the plan must stay the same).
struct BulkCase {
  const char* name;
  int layout;  // 0 Cauchy, 1 lognormal, 2 one-sided tail, 3 all at one value with wide tails
  std::int64_t N, M;
  int W;
  double tol;
  int kinds;    // 0 E, 1 E and G, 2 G alone
  int weights;  // 0 signed, 1 all negative, 2 huge, 3 tiny
  int hidden;   // tail sources and targets the sample skips, crowded in one cell
};

std::ostream& operator<<(std::ostream& s, const BulkCase& c) { return s << c.name; }

class BulkApart : public ::testing::TestWithParam<BulkCase> {};

TEST_P(BulkApart, EdgesTailsAndThreads) {
  const BulkCase& k = GetParam();
  std::mt19937_64 rng(k.layout * 1000 + k.W);
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> n(0, 1);
  std::cauchy_distribution<double> cauchy(0, 1);
  auto point = [&] {
    switch (k.layout) {
      case 0: return cauchy(rng);
      case 1: return std::exp(3 * n(rng));
      case 2: return u(rng) < 0.2 ? 3e4 * u(rng) : 3 * n(rng);
      default: return u(rng) < 0.1 ? 1e5 * (2 * u(rng) - 1) : 0.0;
    }
  };
  auto weight = [&] {
    switch (k.weights) {
      case 0: return 2 * u(rng) - 1;
      case 1: return -u(rng);
      case 2: return 1e295 * u(rng);
      default: return 1e-300 * (2 * u(rng) - 1);
    }
  };
  Data d;
  d.W = k.W;
  for (std::int64_t i = 0; i < k.N; ++i) {
    d.x.push_back(point());
    for (int r = 0; r < k.W; ++r) d.q.push_back(weight());
  }
  for (std::int64_t j = 0; j < k.M; ++j) d.y.push_back(point());
  Options o;
  o.tol = k.tol, o.gauss = k.kinds > 0, o.erfc = k.kinds != 2, o.threads = 1;
  const Shape s = ShapeOf(d);
  const Choice plan = ChoiceOf(s, d.q.data(), d.x.data(), d.y.data(), o);
  ASSERT_TRUE(plan.bulk_ok) << "the fixture no longer takes the bulk apart";
  const double lo = plan.bulk.lo, hi = plan.bulk.hi, cut = plan.cut;
  // The bulk's sample takes every ceil(N/512)-th point from the first:
  // places one past a multiple of ceil(N/1024) are never among them.
  const std::int64_t ss = (k.N + 1023) / 1024, ts = (k.M + 1023) / 1024;
  ASSERT_GT(ss, 2);
  ASSERT_GT(ts, 2);
  const double up = INFINITY, down = -INFINITY;
  const std::vector<double> sources = {lo, hi, std::nextafter(lo, down), std::nextafter(lo, up),
                                       std::nextafter(hi, down), std::nextafter(hi, up)};
  const std::vector<double> targets = {lo - cut, hi + cut, std::nextafter(lo - cut, down), std::nextafter(lo - cut, up),
                                       std::nextafter(hi + cut, down), std::nextafter(hi + cut, up), lo, hi,
                                       std::nextafter(lo, down), std::nextafter(hi, up),
                                       // Inside the bulk, within cut of the tail sources just beyond its
                                       // edges, and just past cut: only those past it go unwalked.
                                       lo + 0.5 * cut, hi - 0.5 * cut, std::nextafter(lo + cut, down),
                                       std::nextafter(lo + cut, up), std::nextafter(hi - cut, down),
                                       std::nextafter(hi - cut, up)};
  std::vector<std::size_t> edge;
  for (std::size_t e = 0; e < 4 * sources.size(); ++e) d.x[e * ss + 1] = sources[e % sources.size()];
  for (std::size_t e = 0; e < 4 * targets.size(); ++e) {
    d.y[e * ts + 1] = targets[e % targets.size()];
    edge.push_back(e * ts + 1);
  }
  // A crowd in the tails, far right of the bulk, at places not sampled.
  const double crowd = hi + 40 * cut;
  for (std::int64_t i = 1, put = 0; put < k.hidden; ++i)
    if (i % ss > 1) d.x[i] = crowd + 0.5 * cut * u(rng), ++put;
  for (std::int64_t j = 1, put = 0; put < k.hidden; ++j)
    if (j % ts > 1) d.y[j] = crowd + 0.5 * cut * u(rng), edge.push_back(j), ++put;
  const Choice again = ChoiceOf(s, d.q.data(), d.x.data(), d.y.data(), o);
  ASSERT_TRUE(again.bulk_ok && again.bulk.lo == lo && again.bulk.hi == hi && again.cut == cut)
      << "the points put in changed the plan";
  const std::vector<std::size_t> at = Targets(d.y.size(), edge);
  const PairSums exact = ref::NearSumsAt(d, at);
  for (const int threads : {1, 3, 8}) {
    o.threads = threads;
    const Checked c = Check(d, o, exact);
    EXPECT_LE(c.ratio, 1) << threads << " threads, ran " << MethodName(c.report.method);
    EXPECT_LE(c.report.bound, k.tol);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BulkApart,
    ::testing::Values(BulkCase{"cauchy_E", 0, 100000, 100000, 1, 1e-2, 0, 0, 0},
                      BulkCase{"cauchy_EG_rows3_negative", 0, 100000, 100000, 3, 1e-11, 1, 1, 0},
                      BulkCase{"lognormal_G_alone_rows2", 1, 100000, 100000, 2, 1e-6, 2, 0, 0},
                      BulkCase{"lognormal_few_sources_many_targets", 1, 30000, 200000, 2, 1e-2, 1, 0, 0},
                      BulkCase{"cauchy_many_sources_few_targets_tiny", 0, 150000, 20000, 1, 1e-11, 1, 3, 0},
                      BulkCase{"lognormal_huge_weights", 1, 100000, 100000, 1, 1e-6, 1, 2, 0},
                      BulkCase{"lognormal_hidden_crowd_hands_back", 1, 100000, 100000, 2, 1e-6, 1, 0, 3000},
                      BulkCase{"lognormal_hidden_crowd_kept", 1, 100000, 100000, 1, 1e-6, 0, 1, 300},
                      BulkCase{"one_value_bulk_wide_tails", 3, 60000, 60000, 1, 1e-8, 1, 0, 0}),
    [](const ::testing::TestParamInfo<BulkCase>& i) { return std::string(i.param.name); });

// Tiny windowed sums whose cells hold 0 to 5 sources, points anywhere in a
// cell or on its lines, the targets sorted by cell or walked in their own
// order: the walk's copies of a few sources run past the last ones.
TEST(WindowedFew, CellsOfFewSources) {
  double worst = 0;
  for (int seed = 0; seed < 600; ++seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0, 1);
    Data d;
    d.W = 1 + static_cast<int>(rng() % 3);
    const int N = 1 + static_cast<int>(rng() % 40), M = 1 + static_cast<int>(rng() % 60);
    const int span = 1 + static_cast<int>(rng() % 20), style = static_cast<int>(rng() % 3);
    Options o;
    o.tol = std::fmax(1e-13, std::pow(10.0, -2 - 11 * u(rng)));
    o.gauss = seed % 3 > 0, o.erfc = seed % 3 != 2, o.method = Method::kWindowed, o.threads = 1 + seed % 4;
    const double cut = WindowCut(o.tol / 2, o.gauss, o.erfc);
    auto point = [&] {
      const double c = static_cast<double>(rng() % span);
      const double f = style == 0 ? u(rng) : style == 1 ? 0.0 : (rng() % 2 ? 0.0 : std::nextafter(1.0, 0.0));
      return (c + f) * cut - 3.7 * cut;
    };
    for (int i = 0; i < N; ++i) {
      d.x.push_back(point());
      for (int r = 0; r < d.W; ++r) d.q.push_back(2 * u(rng) - 1);
    }
    for (int j = 0; j < M; ++j) d.y.push_back(point());
    const PairSums exact = ref::NearSumsAt(d, ref::AllTargets(d));
    const Checked c = Check(d, o, exact);
    ASSERT_EQ(c.report.method, Method::kWindowed);
    worst = std::fmax(worst, c.ratio);
    EXPECT_LE(c.ratio, 1) << "seed " << seed;
    // The same sums with the targets in their own order.
    Problem pb;
    pb.N = N, pb.M = M, pb.W = d.W, pb.q = d.q.data(), pb.x = d.x.data(), pb.y = d.y.data();
    pb.lo = std::min(*std::min_element(d.x.begin(), d.x.end()), *std::min_element(d.y.begin(), d.y.end()));
    pb.hi = std::max(*std::max_element(d.x.begin(), d.x.end()), *std::max_element(d.y.begin(), d.y.end()));
    std::vector<double> E(M * d.W, NAN), G(M * d.W, NAN);
    PairOptions po;
    po.threads = o.threads, po.sort_targets = false;
    ASSERT_TRUE(WindowedSum(pb, c.report.plan.cut, o.erfc ? E.data() : nullptr, o.gauss ? G.data() : nullptr, po));
    double ratio = 0;
    if (o.erfc) ratio = std::fmax(ratio, ref::Ratio(E, exact.E, exact, c.report.bound));
    if (o.gauss) ratio = std::fmax(ratio, ref::Ratio(G, exact.G, exact, c.report.bound));
    EXPECT_LE(ratio, 1) << "seed " << seed << ", targets in their own order";
  }
  // The bound is not so loose that errors far past it would pass.
  EXPECT_GT(worst, 1e-3);
}

}  // namespace
}  // namespace erfcsum
