/*
 * Checks a fast evaluator of E[j] = sum q[i] erfc(y[j] - x[i]) in two ways. The Grid tests
 * construct an evaluator and read its intervals through the peer class. The Evaluate tests run it
 * through Fast and compare with values worked out by hand or with the plain double loop in Direct.
 * The evaluator is given raw pointers at construction and fills E only when Evaluate is called, so
 * the vectors behind them have to stay alive and unresized until then.
 */
#include "erfc_sum_evaluator.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

// Reads the evaluator's grid, which has no public accessors.
class ErfcSumEvaluatorPeer {
 public:
  // Keeps a reference only, so the evaluator must outlive the peer. The indexed readers check no
  // range: k has to be below K.
  explicit ErfcSumEvaluatorPeer(const ErfcSumEvaluator& e) : e_(e) {}
  double lo() const { return e_.lo; }
  double hi() const { return e_.hi; }
  double w() const { return e_.w; }
  int K() const { return e_.K; }
  double center(int k) const { return e_.centers[k]; }
  double four_over_pi() const { return e_.four_over_pi; }
  double Q(int k) const { return e_.Q[k]; }

 private:
  const ErfcSumEvaluator& e_;
};

namespace {

// Filled by position throughout, so the order p, h, rx, n matters. rx is half an interval's width:
// 0.5 gives w = 1.
struct Params {
  int p;
  double h;
  double rx;
  int n;
};

std::vector<double> Fast(const std::vector<double>& q,
                        const std::vector<double>& x,
                        const std::vector<double>& y, Params a) {
  // Sized before the evaluator is built, because E.data() is handed to the constructor.
  std::vector<double> E(y.size());
  ErfcSumEvaluator ev(static_cast<int>(x.size()), static_cast<int>(y.size()),
                      q.data(), x.data(), y.data(), a.p, a.h, a.rx, 1.0, a.n,
                      E.data());
  ev.Evaluate();
  return E;
}

std::vector<double> Direct(const std::vector<double>& q,
                           const std::vector<double>& x,
                           const std::vector<double>& y) {
  std::vector<double> E(y.size(), 0.0);
  // A source far right of the target adds nearly 2 q, one far left nearly nothing.
  for (size_t j = 0; j < y.size(); ++j)
    for (size_t i = 0; i < x.size(); ++i) E[j] += q[i] * std::erfc(y[j] - x[i]);
  return E;
}

// Each call advances g, so the order of calls decides the data. With a == b every value is a,
// which the single-point cases use.
std::vector<double> Uniform(int count, double a, double b, std::mt19937_64& g) {
  std::uniform_real_distribution<double> d(a, b);
  std::vector<double> v(count);
  for (double& e : v) e = d(g);
  return v;
}

// With w = 1 and n = 4, a source outside the neighbourhood is at least 4 away. Counting it as 0 or
// 2 costs at most erfc(4), about 1.5e-8 per unit of weight, which fits the 1e-7 tolerances below.
const Params kDefault{20, 0.1, 0.5, 4};

TEST(Grid, SmallWorkedCase) {
  const std::vector<double> x{0, 1, 2, 3, 4}, q(5, 1.0), y{2};
  std::vector<double> E(1);
  ErfcSumEvaluator ev(5, 1, q.data(), x.data(), y.data(), 0, 0.1, 0.5, 1.0, 1,
                      E.data());
  ErfcSumEvaluatorPeer g(ev);
  EXPECT_EQ(g.lo(), 0.0);
  EXPECT_EQ(g.hi(), 4.0);
  EXPECT_EQ(g.w(), 1.0);
  // Stops the test on a mismatch, since the loops below index the grid up to 3.
  ASSERT_EQ(g.K(), 4);
  const double centers[] = {0.5, 1.5, 2.5, 3.5};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(g.center(k), centers[k]) << k;
  // 1, 2 and 3 lie on interior boundaries and go to the interval on their left.
  const int interval[] = {0, 0, 1, 2, 3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(ev.IntervalOf(x[i]), interval[i]) << i;
  // With p = 0 each interval holds just the sum of its weights: sources 0 and 1 share interval 0,
  // hence 2.
  const double weights[] = {2, 1, 1, 1};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(g.Q(k), weights[k]) << k;

  // p = 0: the neighbourhood 0..2 weighs 2 + 1 + 1, interval 3 adds 2 * 1.
  ev.Evaluate();
  EXPECT_EQ(E[0], 6.0);
}

TEST(Grid, IntervalCountAndBounds) {
  struct Case {
    const char* name;
    std::vector<double> x, y;
    double rx;
    double lo, hi;
    int K;
  } cases[] = {
      {"exact multiple", {0, 4}, {1}, 0.5, 0, 4, 4},
      {"surplus above a whole quotient", {0, std::nextafter(4.0, 5.0)}, {1},
       0.5, 0, std::nextafter(4.0, 5.0), 5},
      {"target below the sources", {2, 3}, {-1}, 0.5, -1, 3, 4},
      {"target above the sources", {2, 3}, {6.5}, 0.5, 2, 6.5, 5},
      {"all points equal", {7, 7, 7}, {7, 7}, 0.5, 7, 7, 1},
      {"one source, one target, same point", {-3}, {-3}, 2.0, -3, -3, 1},
      {"spread far below w", {1, 1 + 1e-300}, {1}, 0.5, 1, 1 + 1e-300, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> q(c.x.size(), 1.0);
    std::vector<double> E(c.y.size());
    ErfcSumEvaluator ev(static_cast<int>(c.x.size()),
                        static_cast<int>(c.y.size()), q.data(), c.x.data(),
                        c.y.data(), 3, 0.1, c.rx, 1.0, 1, E.data());
    ErfcSumEvaluatorPeer g(ev);
    EXPECT_EQ(g.lo(), c.lo);
    EXPECT_EQ(g.hi(), c.hi);
    ASSERT_EQ(g.K(), c.K);
    // Both ends sit where plain division would slip out of range. In the first case hi gives 4 / 1
    // = 4, one past the last interval 3, and the rule that boundaries go left would send lo to -1.
    EXPECT_EQ(ev.IntervalOf(c.hi), c.K - 1);
    EXPECT_EQ(ev.IntervalOf(c.lo), 0);
  }
}

TEST(Grid, FourOverPiIsTakenFromFifteenDigits) {
  const double x = 0, q = 1, y = 0;
  double E;
  ErfcSumEvaluator ev(1, 1, &q, &x, &y, 1, 0.1, 0.5, 1.0, 0, &E);
  const double f = ErfcSumEvaluatorPeer(ev).four_over_pi();
  std::uint64_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // Dividing 4 by 3.14159265358979 lands 6 ulps above the double nearest 4/pi, which ends in 883.
  // A more precise constant would therefore fail here; comparing bits leaves no tolerance.
  EXPECT_EQ(bits, 0x3FF45F306DC9C889u);
}

// All points equal: every point is in interval 0 and erfc(0) = 1.
TEST(Evaluate, AllPointsEqualGiveTheSumOfWeights) {
  const std::vector<double> x(6, 2.5), q{1, -2, 3.5, 0, 4, 0.25}, y(3, 2.5);
  for (Params a : {kDefault, Params{0, 0.1, 0.5, 0}}) {
    for (double e : Fast(q, x, y, a)) EXPECT_NEAR(e, 6.75, 1e-13) << a.p;
  }
}

// Beyond the neighbourhood erfc is exactly 0 on the left and 2 on the right.
TEST(Evaluate, FarFieldIsExact) {
  // Intervals of width 1 on [0, 10]; target 5 lies in interval 4.
  const std::vector<double> x{0.2, 0.7, 9.9, 10.0}, q{3, -1.5, 5, 0.5};
  const std::vector<double> y{5.0};
  // The grid starts at 0.2, so the sources fall in intervals 0 and 9. n = 3 reaches intervals 1 to
  // 7 and still misses both; n = 4 would take in interval 0 and its series.
  for (int n : {0, 1, 2, 3}) {
    const std::vector<double> E = Fast(q, x, y, {20, 0.1, 0.5, n});
    EXPECT_EQ(E[0], 2 * (5 + 0.5)) << "n = " << n;
  }
  // Only sources left of the neighbourhood: nothing at all.
  const std::vector<double> left = Fast({3, -1.5}, {0.2, 0.7}, {5.0, 10.0},
                                       {20, 0.1, 0.5, 2});
  EXPECT_EQ(left[0], 0.0);
  EXPECT_EQ(left[1], 0.0);
}

TEST(Evaluate, WithoutSeriesTermsOnlyWeightsCount) {
  // p = 0: the neighbourhood counts once and the right-hand tail twice.
  const std::vector<double> x{0.1, 1.5, 2.5, 3.5, 4.5, 5.5}, q{1, 2, 4, 8, 16, 32};
  const std::vector<double> y{0.1, 2.2, 5.9};
  const std::vector<double> E = Fast(q, x, y, {0, 0.1, 0.5, 1});
  // K = 6; targets in intervals 0, 2 and 5.
  EXPECT_EQ(E[0], (1 + 2) + 2.0 * (4 + 8 + 16 + 32));
  EXPECT_EQ(E[1], (2 + 4 + 8) + 2.0 * (16 + 32));
  EXPECT_EQ(E[2], 16 + 32);
}

TEST(Evaluate, HugeNeighbourhoodDoesNotWrap) {
  std::mt19937_64 g(7);
  const std::vector<double> x = Uniform(200, 0, 10, g), y = Uniform(50, 0, 10, g);
  const std::vector<double> q = Uniform(200, -1, 1, g);
  // Points within [0, 10] make at most 10 intervals of width 1, so n = 9 already covers all of
  // them from any target.
  const std::vector<double> wide = Fast(q, x, y, {20, 0.1, 0.5, 9});
  for (int n : {10, INT_MAX - 1, INT_MAX}) {
    // Adding n to an interval index near INT_MAX would overflow an int. Results must match
    // exactly, as the same intervals take part.
    EXPECT_EQ(Fast(q, x, y, {20, 0.1, 0.5, n}), wide) << "n = " << n;
  }
}

struct AccuracyCase {
  const char* name;
  int N, M;
  double x0, x1;  // sources uniform on [x0, x1]
  double y0, y1;  // targets uniform on [y0, y1]
  // True draws from [-1, 1) and zeroes every seventh weight from index 0. A lone source would lose
  // its only weight, so that case uses false, which draws from [0.5, 1).
  bool signed_weights;
  Params a;
  double tol;  // times sum |q|
};

TEST(Evaluate, MatchesDirectSum) {
  // In the wide-interval case rx = 6 gives w = 12, more than the spread, so one interval holds
  // everything and n = 0 omits nothing.
  const AccuracyCase cases[] = {
      {"mixed signs and zero weights", 300, 200, 0, 10, 0, 10, true, kDefault, 1e-7},
      {"targets outside on both sides", 300, 200, 0, 10, -6, 16, true, kDefault, 1e-7},
      {"wide spread, many intervals", 2000, 500, -50, 50, -50, 50, true, kDefault, 1e-7},
      {"one source", 1, 40, 3, 3, -2, 8, false, kDefault, 1e-7},
      {"one target", 300, 1, 0, 10, 4, 4, true, kDefault, 1e-7},
      {"every interval in the neighbourhood", 300, 100, 0, 10, 0, 10, true,
       {20, 0.1, 0.5, 9}, 1e-7},
      {"largest n", 300, 100, 0, 10, 0, 10, true, {20, 0.1, 0.5, INT_MAX}, 1e-7},
      {"n = 0 with wide intervals", 300, 100, 0, 10, 0, 10, true,
       {30, 0.08, 6.0, 0}, 1e-7},
      {"coarse parameters", 500, 300, 0, 20, 0, 20, true, {8, 0.25, 0.5, 2}, 1e-3},
  };
  for (const AccuracyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Seeded afresh for each case, so adding or reordering cases leaves the data of the others
    // unchanged.
    std::mt19937_64 g(12345);
    const std::vector<double> x = Uniform(c.N, c.x0, c.x1, g);
    const std::vector<double> y = Uniform(c.M, c.y0, c.y1, g);
    std::vector<double> q = Uniform(c.N, c.signed_weights ? -1 : 0.5, 1, g);
    if (c.signed_weights)
      for (size_t i = 0; i < q.size(); i += 7) q[i] = 0;
    double scale = 0;
    for (double v : q) scale += std::fabs(v);
    // With all weights zero the bound would be 0; this makes the tolerance absolute instead.
    if (scale == 0) scale = 1;
    const std::vector<double> fast = Fast(q, x, y, c.a), slow = Direct(q, x, y);
    double worst = 0;
    for (int j = 0; j < c.M; ++j) worst = std::fmax(worst, std::fabs(fast[j] - slow[j]));
    EXPECT_LE(worst, c.tol * scale);
  }
}

// 400 evenly spread sources of weight 1, 50 targets, K = 10.
TEST(Evaluate, ReferenceCaseWithinOneInTenMillion) {
  std::vector<double> x(400), q(400, 1.0), y(50);
  // Multiplying before dividing makes the last point exactly 10, so the spread is 10 and K is 10.
  for (int i = 0; i < 400; ++i) x[i] = 10.0 * i / 399;
  for (int j = 0; j < 50; ++j) y[j] = 10.0 * j / 49;
  const std::vector<double> fast = Fast(q, x, y, kDefault), slow = Direct(q, x, y);
  // The bound is absolute here: sum |q| is 400, so it is 400 times tighter than the scaled 1e-7
  // above.
  for (int j = 0; j < 50; ++j) EXPECT_NEAR(fast[j], slow[j], 1e-7) << j;
}

}  // namespace
