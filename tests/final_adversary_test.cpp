// Adversarial layouts for the range kept for rows of non-negative weights:
// every E lies in [0, 2 sum q] and every G in [0, sum q], sum q the exact
// sum of the row rounded once. Here a few targets lie far from 0 (beyond
// 2^40) beside many sources near it, so that the call sums the far ones
// apart; a target far left of every source then has E = 2 sum q exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <erfcsum/erfcsum.hpp>

namespace {

// The exact sum of q rounded once: a compensated sum in long double.
double RoundedSum(const std::vector<double>& q) {
  long double s = 0, c = 0;
  for (const double v : q) {
    const long double t = s + v, b = t - s;
    c += (s - (t - b)) + (v - b);
    s = t;
  }
  return static_cast<double>(s + c);
}

struct FarCase {
  unsigned seed;
  double far;  // the far target, left of every source
  int W;       // rows of weights, each a copy of the first
  bool plan;   // through a Plan made for the points, else the one-shot call
};

class FarTargetRange : public ::testing::TestWithParam<FarCase> {};

TEST_P(FarTargetRange, ResultsOfNonNegativeWeightsStayInRange) {
  const FarCase c = GetParam();
  std::mt19937_64 rng(c.seed);
  const std::int64_t N = 4096;
  std::vector<double> x(N), q(N), qw(N * c.W);
  for (std::int64_t i = 0; i < N; ++i) {
    x[i] = static_cast<double>(rng() >> 11) * 0x1p-53 * 10;
    q[i] = static_cast<double>(rng() >> 11) * 0x1p-53;
    for (int r = 0; r < c.W; ++r) qw[i * c.W + r] = q[i];
  }
  const std::vector<double> y = {c.far, -50.0, 5.0, 60.0};
  const double S = RoundedSum(q);
  erfcsum::Options o;
  o.gauss = true;
  const std::int64_t M = static_cast<std::int64_t>(y.size());
  std::vector<double> E(M * c.W), G(M * c.W);
  if (c.plan)
    erfcsum::Plan(x.data(), N, y.data(), M, o, c.W).Execute(qw.data(), c.W, E.data(), G.data());
  else
    erfcsum::Sum(qw.data(), c.W, x.data(), N, y.data(), M, o, E.data(), G.data());
  for (std::int64_t j = 0; j < M; ++j)
    for (int r = 0; r < c.W; ++r) {
      const double e = E[j * c.W + r], g = G[j * c.W + r];
      EXPECT_GE(e, 0.0) << "target " << y[j] << ", row " << r;
      EXPECT_LE(e, 2 * S) << "target " << y[j] << ", row " << r << ": E - 2 sum q = " << e - 2 * S;
      EXPECT_GE(g, 0.0) << "target " << y[j] << ", row " << r;
      EXPECT_LE(g, S) << "target " << y[j] << ", row " << r;
    }
}

// Seeds whose weights' rounded sums of 2 q had passed 2 sum q by one ulp.
INSTANTIATE_TEST_SUITE_P(FarTargets, FarTargetRange,
                         ::testing::Values(FarCase{43, -0x1p60, 1, false}, FarCase{67, -0x1p60, 1, false},
                                           FarCase{158, -0x1p60, 1, false}, FarCase{43, -1e300, 1, false},
                                           FarCase{158, -1e300, 1, false}, FarCase{67, -0x1p60, 2, false},
                                           FarCase{43, -0x1p60, 1, true}, FarCase{67, -0x1p60, 2, true},
                                           FarCase{158, -0x1p60, 1, true}));

}  // namespace
