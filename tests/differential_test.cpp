// The optimized evaluator against the plain transcription of its
// arithmetic: every result must be identical to the bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "erfc_sum_evaluator.h"
#include "reference_erfc_sum.h"

namespace {

struct Case {
  std::vector<double> q, x, y;
  int p;
  double h, rx;
  int n;
};

// Points of one kind: spread out, bunched, repeated, or on the interval
// boundaries lo + k w themselves.
std::vector<double> Points(int count, double lo, double spread, double w,
                           std::mt19937_64& g) {
  std::uniform_real_distribution<double> u(0, 1);
  std::vector<double> v(count);
  const int kind = static_cast<int>(g() % 4);
  for (double& e : v) {
    switch (kind) {
      case 0: e = lo + spread * u(g); break;
      case 1: e = lo + spread * u(g) * u(g) * u(g); break;
      case 2: e = lo + std::floor(8 * u(g)) * spread / 8; break;
      default: e = lo + std::floor(spread / w * u(g)) * w; break;
    }
  }
  if (count > 1 && g() % 2) v[g() % count] = v[g() % count];
  return v;
}

Case RandomCase(std::mt19937_64& g) {
  std::uniform_real_distribution<double> u(0, 1);
  const int sizes[] = {1, 2, 3, 17, 100, 640, 2000};
  const double spreads[] = {0, 1e-12, 0.3, 1, 10, 100, 1e4};
  const double rxs[] = {0.05, 0.25, 0.5, 1, 3};
  // p = 300 with h = 0.3 and 1 runs past the last nonzero coefficient, and
  // h = 40 leaves none at all.
  const int ps[] = {0, 1, 3, 20, 40, 300};
  const double hs[] = {0.05, 0.1, 0.3, 1, 40};
  for (;;) {
    Case c;
    const int N = sizes[g() % 7], M = sizes[g() % 7];
    const double spread = spreads[g() % 7], rx = rxs[g() % 5];
    const double lo = -50 + 100 * u(g);
    c.rx = rx;
    c.x = Points(N, lo, spread, 2 * rx, g);
    // Targets may reach past the sources on either side.
    const double reach = g() % 2 ? spread * 0.3 : 0;
    c.y = Points(M, lo - reach, spread + 2 * reach, 2 * rx, g);
    c.q.resize(N);
    for (double& e : c.q) e = g() % 5 == 0 ? 0 : (g() % 3 == 0 ? std::round(8 * u(g)) - 4 : 2 * u(g) - 1);
    c.p = ps[g() % 6];
    c.h = hs[g() % 5];
    const double K = std::ceil((spread + 2 * reach) / (2 * rx)) + 1;
    const int ns[] = {0, 1, 4, static_cast<int>(K) + 1, INT_MAX};
    c.n = ns[g() % 5];
    // Keep the whole table quick (the reference takes every term).
    const double pairs = N * c.p + M * std::min(2.0 * c.n + 1, K) * c.p;
    if (pairs <= 3e6 && M * K <= 3e7) return c;
  }
}

std::string Describe(const Case& c) {
  std::ostringstream s;
  s << "N = " << c.x.size() << ", M = " << c.y.size() << ", p = " << c.p
    << ", h = " << c.h << ", rx = " << c.rx << ", n = " << c.n;
  return s.str();
}

bool SameBits(const Case& c) {
  const int N = static_cast<int>(c.x.size()), M = static_cast<int>(c.y.size());
  std::vector<double> fast(M), slow(M);
  ErfcSumEvaluator ev(N, M, c.q.data(), c.x.data(), c.y.data(), c.p, c.h,
                      c.rx, 1.0, c.n, fast.data());
  ev.Evaluate();
  ReferenceErfcSum(N, M, c.q.data(), c.x.data(), c.y.data(), c.p, c.h, c.rx,
                   c.n, slow.data());
  return std::memcmp(fast.data(), slow.data(), M * sizeof(double)) == 0;
}

TEST(Differential, OptimizedMatchesReferenceToTheBit) {
  std::mt19937_64 g(20261221);
  for (int trial = 0; trial < 400; ++trial) {
    const Case c = RandomCase(g);
    SCOPED_TRACE(Describe(c));
    ASSERT_TRUE(SameBits(c)) << "trial " << trial;
  }
}

// The largest p with h = 0.1, whose coefficients are 0 past t = 271, and
// weights of both signs, so that the left-out products would be -0 too.
TEST(Differential, TermsPastTheLastNonzeroCoefficient) {
  std::mt19937_64 g(5);
  std::uniform_real_distribution<double> u(0, 1);
  Case c;
  for (int i = 0; i < 60; ++i) c.x.push_back(10 * u(g)), c.q.push_back(2 * u(g) - 1);
  for (int j = 0; j < 40; ++j) c.y.push_back(12 * u(g) - 1);
  c.p = 23170, c.h = 0.1, c.rx = 0.5, c.n = 4;
  EXPECT_EQ(ErfcSumEvaluator::TermsUsed(c.p, c.h), 136);
  EXPECT_TRUE(SameBits(c));
}

}  // namespace
