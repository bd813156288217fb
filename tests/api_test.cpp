// The public API, as a C++ user sees it: only <erfcsum/erfcsum.hpp>.
#include <erfcsum/erfcsum.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

std::vector<double> Uniform(int count, double a, double b, std::mt19937_64& g) {
  std::uniform_real_distribution<double> u(a, b);
  std::vector<double> v(count);
  for (double& e : v) e = u(g);
  return v;
}

// E and G within tol of sums in long double, for W rows laid out as the
// header says (the W weights of a source together), and Info telling what ran.
TEST(Api, OneShotMeetsTolForEveryRowAndSaysWhatRan) {
  std::mt19937_64 g(3);
  const int N = 700, M = 500, W = 3;
  const std::vector<double> x = Uniform(N, 0, 40, g), y = Uniform(M, -5, 45, g), q = Uniform(N * W, -1, 1, g);
  for (erfcsum::Method m : {erfcsum::Method::kAuto, erfcsum::Method::kSeries, erfcsum::Method::kWindowed,
                            erfcsum::Method::kDirect}) {
    SCOPED_TRACE(erfcsum::MethodName(m));
    erfcsum::Options o;
    o.tol = 1e-11, o.gauss = true, o.method = m, o.threads = 2;
    std::vector<double> E(W * M, NAN), G(W * M, NAN);
    const erfcsum::Info info = erfcsum::Sum(q.data(), W, x.data(), N, y.data(), M, o, E.data(), G.data());
    if (m != erfcsum::Method::kAuto) {
      EXPECT_EQ(info.method, m);
    }
    EXPECT_GT(info.bound, 0);
    EXPECT_LE(info.bound, o.tol);
    EXPECT_EQ(info.method == erfcsum::Method::kSeries, info.p > 0);
    EXPECT_EQ(info.method == erfcsum::Method::kWindowed, info.cut > 0);
    for (int r = 0; r < W; ++r) {
      long double weight = 0;
      for (int i = 0; i < N; ++i) weight += std::fabs(q[r + W * i]);
      for (int j = 0; j < M; ++j) {
        long double e = 0, h = 0;
        for (int i = 0; i < N; ++i) {
          const long double z = static_cast<long double>(y[j]) - x[i];
          e += q[r + W * i] * erfcl(z), h += q[r + W * i] * expl(-z * z);
        }
        ASSERT_LE(std::fabs(E[r + W * j] - e), o.tol * weight) << r << " " << j;
        ASSERT_LE(std::fabs(G[r + W * j] - h), o.tol * weight) << r << " " << j;
      }
    }
  }
}

TEST(Api, BadCallsThrowIdentifiedErrors) {
  const double q[2] = {1, NAN}, x[2] = {0, 1}, y[1] = {0.5};
  double E[1], G[1];
  struct Case {
    erfcsum::Options o;
    int W;
    const char* id;
  } cases[4];
  cases[0].o.tol = 1e-15, cases[0].W = 1, cases[0].id = "erfcsum:badTol";
  cases[1].o.threads = -1, cases[1].W = 1, cases[1].id = "erfcsum:badThreads";
  cases[2].W = 1, cases[2].id = "erfcsum:notFinite";
  cases[3].o.gauss = true, cases[3].W = 1, cases[3].id = "erfcsum:nargin";
  for (const Case& c : cases) {
    try {
      erfcsum::Sum(q, c.W, x, 2, y, 1, c.o, E, c.o.gauss ? nullptr : G);
      ADD_FAILURE() << "no error, expected " << c.id;
    } catch (const erfcsum::Error& e) {
      EXPECT_STREQ(e.id, c.id);
    }
  }
}

TEST(Api, KeptMemoryCanBeGivenBack) {
  std::mt19937_64 g(5);
  const int n = 200000;
  const std::vector<double> x = Uniform(n, 0, 1e6, g), y = Uniform(n, 0, 1e6, g), q = Uniform(n, -1, 1, g);
  std::vector<double> E(n);
  erfcsum::Sum(q.data(), 1, x.data(), n, y.data(), n, erfcsum::Options(), E.data());
  EXPECT_GT(erfcsum::KeptMemory(), 0u);
  erfcsum::ReleaseMemory();
  EXPECT_EQ(erfcsum::KeptMemory(), 0u);
}

}  // namespace
