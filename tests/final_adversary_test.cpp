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
};

class FarTargetRange : public ::testing::TestWithParam<FarCase> {};

TEST_P(FarTargetRange, ResultsOfNonNegativeWeightsStayInRange) {
  const FarCase c = GetParam();
  std::mt19937_64 rng(c.seed);
  const std::int64_t N = 4096;
  std::vector<double> x(N), q(N);
  for (std::int64_t i = 0; i < N; ++i) {
    x[i] = static_cast<double>(rng() >> 11) * 0x1p-53 * 10;
    q[i] = static_cast<double>(rng() >> 11) * 0x1p-53;
  }
  const std::vector<double> y = {c.far, -50.0, 5.0, 60.0};
  const double S = RoundedSum(q);
  erfcsum::Options o;
  o.gauss = true;
  std::vector<double> E(y.size()), G(y.size());
  erfcsum::Sum(q.data(), 1, x.data(), N, y.data(), static_cast<std::int64_t>(y.size()), o, E.data(), G.data());
  for (std::size_t j = 0; j < y.size(); ++j) {
    EXPECT_GE(E[j], 0.0) << "target " << y[j];
    EXPECT_LE(E[j], 2 * S) << "target " << y[j] << ": E - 2 sum q = " << E[j] - 2 * S;
    EXPECT_GE(G[j], 0.0) << "target " << y[j];
    EXPECT_LE(G[j], S) << "target " << y[j];
  }
}

// Seeds whose weights' rounded sums of 2 q had passed 2 sum q by one ulp.
INSTANTIATE_TEST_SUITE_P(FarTargets, FarTargetRange,
                         ::testing::Values(FarCase{43, -0x1p60}, FarCase{67, -0x1p60}, FarCase{158, -0x1p60},
                                           FarCase{43, -1e300}, FarCase{158, -1e300}));

}  // namespace
