// Ties and crowds against the choice: the windowed sum's count of pairs
// where tied sources lie at the places the choice samples, the plan it
// takes for one or a few crowds beside long tails of points spread far
// from 0 (where the series cannot take all points), and for the same
// points with weights scaled by a power of two. The counts here are
// the choice's own, foreseen from its cost model, against pairs counted
// exactly: no clock is read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "api/call.h"
#include "choice/choice.h"
#include "exec/exact.h"
#include "fixtures.h"

namespace erfcsum {
namespace {

// Distinct source values within cut of each target, summed over the
// targets: the windowed sum takes at least these pairs (a narrowed window
// takes each run of tied sources as one, any other window every source of
// cells at least cut wide).
double DistinctWithinCut(const std::vector<double>& x, const std::vector<double>& y, double cut) {
  std::vector<double> v = x;
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  double pairs = 0;
  for (const double t : y)
    pairs += static_cast<double>(std::upper_bound(v.begin(), v.end(), t + cut) -
                                 std::lower_bound(v.begin(), v.end(), t - cut));
  return pairs;
}

// A fifth of the sources distinct on [0, 1], the others spread over
// [-1e300, 1e300], and every k-th source (from the first, where the
// choice's sample takes its sources) at 0.5: the sample's sources of the
// crowd are then all one value, while the walk takes every distinct value
// between them. Counted as one source each, the sampled ties stood for 1e2
// times fewer pairs than the walk takes: the choice foresaw 0.2 s for the
// windowed sum, and its bulk apart handed the call back to it, which took
// 36 s pair by pair (the same points with no ties at those places: 0.4 s).
TEST(TiesAdversary, SampledTiesDoNotHideTheDistinctValuesBetweenThem) {
  const std::int64_t n = 262144;
  for (const int every : {4, 16, 64, 256}) {
    SCOPED_TRACE(::testing::Message() << "a tie every " << every << " sources");
    std::mt19937_64 g(5);
    std::uniform_real_distribution<double> u(0, 1);
    auto spread = [&] { return (u(g) < 0.5 ? -1 : 1) * std::exp(u(g) * 690); };
    std::vector<double> x(n), y(n), q(n, 1.0);
    for (std::int64_t i = 0; i < n; ++i) x[i] = i % every == 0 ? 0.5 : u(g) < 0.2 ? u(g) : spread();
    for (std::int64_t j = 0; j < n; ++j) y[j] = u(g) < 0.2 ? u(g) : spread();
    const Problem pb = ref::ProblemOf(q, x, y);
    const double cut = WindowCut(5e-11, false);
    ASSERT_TRUE(WindowGrid(pb.lo, pb.hi, cut, 2.0 * n).Wide());
    const double least = DistinctWithinCut(x, y, cut);
    const double counted = PointsSummary(pb).WindowPairs(cut);
    EXPECT_GE(counted, least / 4) << "the walk takes at least " << least << " pairs";
  }
}

// The pairs the plan the choice takes foresees: the tails' pairs of a bulk
// apart, the windowed sum's pairs, none for the series.
double PlannedPairs(const Choice& c) {
  if (c.bulk_ok) return c.bulk.tail_pairs;
  if (c.method == Method::kWindowed) return c.pairs;
  return 0;
}

// Layouts of n points of each kind (from g seeded 1), weights of 1: the
// plan the choice takes must foresee no more than 64 pairs a point.
struct CrowdCase {
  const char* name;
  std::function<double()> point;
};

void ExpectLinearPlans(const std::vector<CrowdCase>& cases, std::mt19937_64& g, std::int64_t n) {
  for (const CrowdCase& c : cases) {
    SCOPED_TRACE(c.name);
    g.seed(1);
    std::vector<double> x(n), y(n), q(n, 1.0);
    for (double& v : x) v = c.point();
    for (double& v : y) v = c.point();
    Shape shape;
    shape.N = n, shape.M = n;
    Options o;
    o.tol = 1e-10, o.threads = 1;
    const Choice plan = ChoiceOf(shape, q.data(), x.data(), y.data(), o);
    EXPECT_LE(PlannedPairs(plan), 64.0 * 2 * n)
        << MethodName(plan.method) << ", bulk [" << plan.bulk.lo << ", " << plan.bulk.hi << "], foreseen "
        << plan.seconds[static_cast<int>(plan.method)] << " s";
  }
}

// One crowd (or a few) beside long tails, 1e6 points of each kind: each
// crowd is a range the series takes, its tails' pairs are few, and the
// plan must foresee no more than a few tens of pairs a point.
// - exp(s Z): the choice had kept bulks as narrow as a share of its sample
//   (s = 70: the bulk [-0.42, 0.70], whose nearest tail sources meet half
//   the targets, 4e9 pairs, 36 s on one thread; one of [-1e3, 1e3] leaves
//   a few 1e5);
// - a crowd that holds a tie: the shortest ranges of the small shares are
//   the tie and its nearest values, those of the large ones take in tails
//   too far from 0 for the series (10% at 0 or -0, 10% on [-3, 3] and
//   5% at -5e-324 or 5e-324: the windowed sum, 115 s; 50% at 1, 5% one
//   ulp above it, 5% on [0, 2]: 12 s at 2e5 points);
// - crowds far apart beside points the series cannot take, 1% on each of
//   [0, 2] and [1e7, 1e7 + 5]: one bulk had held one of them (3.1 s); a
//   bulk over both now (larger crowds, whose tails are foreseen heavy
//   and summed by a call of their own: Engine.CrowdsFarApartBesideFarTails).
TEST(TiesAdversary, OneOrAFewCrowdsBesideLongTailsArePlannedInLinearWork) {
  const std::int64_t n = 1000000;
  std::mt19937_64 g(1);
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> z;
  auto sign = [&] { return u(g) < 0.5 ? -1.0 : 1.0; };
  auto spread = [&] { return sign() * std::exp(690 * u(g)); };
  auto exp_of = [&](double s, bool signs) { return (signs ? sign() : 1.0) * std::min(1e300, std::exp(s * z(g))); };
  // A share of c on each of [0, 2] and [1e7, 1e7 + 5] and as many distinct
  // on [-3e150, -3e150 + 1e140], 30% tied at -1e300 or 1e300.
  auto crowds = [&](double c) {
    const double r = u(g);
    return r < c ? 2 * u(g) : r < 2 * c ? 1e7 + 5 * u(g) : r < 3 * c ? -3e150 + 1e140 * u(g)
         : r < 3 * c + 0.3 ? sign() * 1e300 : spread();
  };
  const std::vector<CrowdCase> cases = {
      {"exp(70 Z)", [&] { return exp_of(70, false); }},
      {"exp(100 Z)", [&] { return exp_of(100, false); }},
      {"exp(300 Z)", [&] { return exp_of(300, false); }},
      {"exp(700 Z)", [&] { return exp_of(700, false); }},
      {"exp(100 Z) of random sign", [&] { return exp_of(100, true); }},
      {"exp(300 Z) of random sign", [&] { return exp_of(300, true); }},
      {"10% tied at 1, 10% on [0, 2]",
       [&] { const double r = u(g); return r < 0.1 ? 1.0 : r < 0.2 ? 2 * u(g) : spread(); }},
      {"10% at 0 or -0, 10% on [-3, 3]",
       [&] { const double r = u(g); return r < 0.1 ? (u(g) < 0.5 ? 0.0 : -0.0) : r < 0.2 ? 6 * u(g) - 3 : spread(); }},
      {"10% at 0 or -0, 5% on [-3, 3], 5% at -5e-324 or 5e-324",
       [&] {
         const double r = u(g);
         return r < 0.1 ? (u(g) < 0.5 ? 0.0 : -0.0) : r < 0.15 ? sign() * 5e-324 : r < 0.2 ? 6 * u(g) - 3 : spread();
       }},
      {"50% tied at 1, 5% one ulp above it, 5% on [0, 2]",
       [&] {
         const double r = u(g);
         return r < 0.5 ? 1.0 : r < 0.55 ? std::nextafter(1.0, 2.0) : r < 0.6 ? 2 * u(g) : spread();
       }},
      {"two crowds of 1% far apart", [&] { return crowds(0.01); }},
  };
  ExpectLinearPlans(cases, g, n);
}

// Weights scaled by a power of two: the same sums scaled exactly, which
// the call scales back itself. A crowd of 5% on [0, 1] among points over
// [0, 1e300] is summed by a bulk apart for weights of 1, but weights of
// 2^-1000 (products below the normal range) or of 2^1000 (their sum past
// 2^1000) had sent it to the windowed sum, pair by pair: 1e6 points,
// 0.16 s and then 16 s on one thread.
TEST(TiesAdversary, WeightsScaledByAPowerOfTwoKeepThePlan) {
  const std::int64_t n = 100000;
  std::mt19937_64 g(31);
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> x(n), y(n), q(n, 1.0), E(n), Es(n), qs(n);
  for (double& v : x) v = u(g) < 0.05 ? u(g) : 1e300 * u(g);
  for (double& v : y) v = u(g) < 0.05 ? u(g) : 1e300 * u(g);
  Options o;
  o.tol = 1e-10, o.threads = 1;
  const Info unit = Sum(q.data(), 1, x.data(), n, y.data(), n, o, E.data());
  ASSERT_EQ(unit.method, Method::kMixed);
  for (const int e : {-1000, -990, 1000}) {
    SCOPED_TRACE(::testing::Message() << "weights 2^" << e);
    for (std::int64_t i = 0; i < n; ++i) qs[i] = std::ldexp(q[i], e);
    const Info scaled = Sum(qs.data(), 1, x.data(), n, y.data(), n, o, Es.data());
    EXPECT_EQ(MethodName(scaled.method), std::string(MethodName(unit.method)));
    double worst = 0;
    for (std::int64_t j = 0; j < n; ++j) worst = std::max(worst, std::fabs(std::ldexp(Es[j], -e) - E[j]));
    EXPECT_LE(worst, (unit.bound + scaled.bound) * static_cast<double>(n));
  }
}

}  // namespace
}  // namespace erfcsum
