// The public API, as a C++ user sees it: only <erfcsum/erfcsum.hpp>.
#include <erfcsum/erfcsum.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <thread>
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

// Large calls make their grid from a sample of the points, and find the
// extremes as they sum: a point the sample missed, beyond its range or not
// finite, must give the sums (or the error) a call that looked first gives.
// Checked at the targets where a point filed into the wrong interval shows
// most: the outliers, and the largest and smallest targets.
TEST(Api, LargeCallsFindThePointsExtremesAsTheySum) {
  const int n = 1 << 18, odd = 12345;  // odd: no point of the sample
  std::mt19937_64 g(17);
  const std::vector<double> x0 = Uniform(n, 0, 100, g), y0 = Uniform(n, 0, 100, g), q0 = Uniform(n, -1, 1, g);
  struct Row {
    const char* name;
    void (*change)(std::vector<double>& q, std::vector<double>& x, std::vector<double>& y);
    const char* error;  // the message, or null
  } rows[] = {
      {"as drawn", [](std::vector<double>&, std::vector<double>&, std::vector<double>&) {}, nullptr},
      {"a heavy source beyond", [](std::vector<double>& q, std::vector<double>& x, std::vector<double>&) {
         x[odd] = 150, q[odd] = 1e3;
       }, nullptr},
      {"a heavy source below", [](std::vector<double>& q, std::vector<double>& x, std::vector<double>&) {
         x[odd] = -40, q[odd] = -1e3;
       }, nullptr},
      {"a target beyond", [](std::vector<double>&, std::vector<double>&, std::vector<double>& y) { y[odd] = 150; },
       nullptr},
      // Targets in four clusters: the drive marks the intervals that hold
      // them, and sees the extremes of y there.
      {"a target beyond clustered ones", [](std::vector<double>&, std::vector<double>&, std::vector<double>& y) {
         for (std::size_t j = 0; j < y.size(); ++j) y[j] = 25.0 * static_cast<double>(j % 4) + 1e-3 * y[j];
         y[odd] = -30;
       }, nullptr},
      {"all points at one place", [](std::vector<double>&, std::vector<double>& x, std::vector<double>& y) {
         x.assign(x.size(), 3.25), y.assign(y.size(), 3.25);
       }, nullptr},
      {"x not finite", [](std::vector<double>&, std::vector<double>& x, std::vector<double>&) { x[odd] = NAN; },
       "x must be finite"},
      {"y not finite", [](std::vector<double>&, std::vector<double>&, std::vector<double>& y) { y[odd] = INFINITY; },
       "y must be finite"},
      // The checks keep their order: a call this large leaves q to the sums,
      // and tells of x first.
      {"q and x not finite", [](std::vector<double>& q, std::vector<double>& x, std::vector<double>&) {
         q[odd] = NAN, x[odd] = NAN;
       }, "x must be finite"},
      {"q not finite", [](std::vector<double>& q, std::vector<double>&, std::vector<double>&) { q[odd] = NAN; },
       "q must be finite"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<double> q = q0, x = x0, y = y0;
    r.change(q, x, y);
    // The reference at the outlier's place and the 8 largest and smallest targets.
    std::vector<int> at = {0, odd, n - 1};
    std::vector<int> order(n);
    for (int j = 0; j < n; ++j) order[j] = j;
    std::partial_sort(order.begin(), order.begin() + 8, order.end(), [&](int a, int b) { return y[a] > y[b]; });
    at.insert(at.end(), order.begin(), order.begin() + 8);
    std::partial_sort(order.begin(), order.begin() + 8, order.end(), [&](int a, int b) { return y[a] < y[b]; });
    at.insert(at.end(), order.begin(), order.begin() + 8);
    std::vector<long double> want(at.size(), 0);
    long double weight = 0;
    if (!r.error) {
      for (int i = 0; i < n; ++i) weight += std::fabs(q[i]);
      for (std::size_t k = 0; k < at.size(); ++k)
        for (int i = 0; i < n; ++i) want[k] += q[i] * erfcl(static_cast<long double>(y[at[k]]) - x[i]);
    }
    for (int threads : {1, 4}) {
      erfcsum::Options o;
      o.threads = threads;
      std::vector<double> E(n, NAN);
      try {
        const erfcsum::Info info = erfcsum::Sum(q.data(), 1, x.data(), n, y.data(), n, o, E.data());
        ASSERT_EQ(r.error, nullptr) << "no error";
        double most = 0;
        for (std::size_t k = 0; k < at.size(); ++k)
          most = std::fmax(most, static_cast<double>(std::fabs(E[at[k]] - want[k]) / (info.bound * weight)));
        EXPECT_LE(most, 1) << threads << " threads";
      } catch (const erfcsum::Error& e) {
        ASSERT_NE(r.error, nullptr) << e.what();
        EXPECT_STREQ(e.id, "erfcsum:notFinite");
        EXPECT_NE(std::string(e.what()).find(r.error), std::string::npos) << e.what();
      }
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

namespace {

struct Points {
  std::vector<double> x, y, q;
  int W;
};

Points Some(int N, int M, int W, double spread, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  return {Uniform(N, 0, spread, g), Uniform(M, 0, spread, g), Uniform(N * W, -1, 1, g), W};
}

// A plan gives what the one-shot call gives, for any rows of weights and
// every method, and needs its points no more once it is made.
TEST(Api, PlanGivesTheOneShotSumsAndOutlivesItsPoints) {
  // Over a spread of 1e6 the series sorts its points (its sparse drive).
  for (double spread : {200.0, 1e6})
  for (erfcsum::Method m : {erfcsum::Method::kAuto, erfcsum::Method::kSeries, erfcsum::Method::kWindowed,
                            erfcsum::Method::kDirect}) {
    SCOPED_TRACE(std::string(erfcsum::MethodName(m)) + ", spread " + std::to_string(spread));
    Points p = Some(3000, 2000, 1, spread, 7);
    erfcsum::Options o;
    o.gauss = true, o.method = m;
    std::vector<double> x = p.x, y = p.y;
    const erfcsum::Plan plan(x.data(), 3000, y.data(), 2000, o);
    x.assign(x.size(), NAN), y.assign(y.size(), NAN);  // gone, as far as the plan knows
    for (int W : {1, 3}) {
      const Points w = Some(3000, 2000, W, spread, 11 + W);
      std::vector<double> E1(W * 2000), G1(E1.size()), E2(E1.size(), NAN), G2(E1.size(), NAN);
      // The plan's method was chosen for one row of weights: the one-shot
      // call runs it too (left to itself, it may choose another for W rows).
      const erfcsum::Info planned = plan.Execute(w.q.data(), W, E2.data(), G2.data());
      erfcsum::Options same = o;
      same.method = planned.method;
      const erfcsum::Info once =
          erfcsum::Sum(w.q.data(), W, p.x.data(), 3000, p.y.data(), 2000, same, E1.data(), G1.data());
      EXPECT_EQ(planned.method, once.method);
      for (std::size_t j = 0; j < E1.size(); ++j) {
        ASSERT_NEAR(E2[j], E1[j], 1e-12) << W << " " << j;
        ASSERT_NEAR(G2[j], G1[j], 1e-12) << W << " " << j;
      }
    }
  }
}

// One plan executed from several threads at once gives each thread the
// sums of a call of its own, with threads asked for and with chosen ones
// (which give way to each other when the pool is busy).
class PlanConcurrently : public ::testing::TestWithParam<int> {};

TEST_P(PlanConcurrently, GivesEachThreadItsOwnSums) {
  const Points p = Some(20000, 20000, 1, 100, 19);
  erfcsum::Options o;
  o.gauss = true, o.threads = GetParam();
  const erfcsum::Plan plan(p.x.data(), 20000, p.y.data(), 20000, o);
  std::vector<Points> weights;
  std::vector<std::vector<double>> serial(6), G(6), parallel(6), H(6);
  for (int k = 0; k < 6; ++k) {
    weights.push_back(Some(20000, 1, 1, 1, 100 + k));
    serial[k].resize(20000), G[k].resize(20000), parallel[k].resize(20000), H[k].resize(20000);
    plan.Execute(weights[k].q.data(), 1, serial[k].data(), G[k].data());
  }
  std::vector<std::thread> users;
  for (int k = 0; k < 6; ++k)
    users.emplace_back([&, k] { plan.Execute(weights[k].q.data(), 1, parallel[k].data(), H[k].data()); });
  for (std::thread& t : users) t.join();
  for (int k = 0; k < 6; ++k)
    for (int j = 0; j < 20000; ++j) {
      ASSERT_NEAR(parallel[k][j], serial[k][j], 1e-12) << k << " " << j;
      ASSERT_NEAR(H[k][j], G[k][j], 1e-12) << k << " " << j;
    }
}

INSTANTIATE_TEST_SUITE_P(Api, PlanConcurrently, ::testing::Values(3, 0));

// The default threads: a call too small to gain from more runs on the
// calling thread, and gives what one thread gives, to the bit; a large one
// takes more where the process may, within the bound of the one-thread
// sums.
// Points a one-shot call moves toward 0 (all far from it and near each
// other) or sums as a bulk apart (over many orders of magnitude): a plan
// does not prepare those, and its own choice on them is the windowed sum
// of every crowded pair (2e5 points over many orders: 19.5 s, against
// 0.03 for the call). Its executions must run as the call does, with the
// call's sums.
TEST(Api, PlanRunsAsTheCallWhereTheCallMovesOrSplitsThePoints) {
  std::mt19937_64 g(20261226);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u(0, 1);
  struct Row {
    const char* name;
    double (*point)(std::mt19937_64&);
  };
  const Row rows[] = {
      {"over many orders of magnitude",
       [](std::mt19937_64& r) { return std::exp(16 * std::normal_distribution<double>()(r)); }},
      {"times in nanoseconds",
       [](std::mt19937_64& r) { return 1.7e18 + std::floor(1e3 * std::uniform_real_distribution<double>(0, 1)(r)); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int n = 30000;
    std::vector<double> x(n), y(n), q(2 * n), E(2 * n), G(2 * n), Ec(2 * n), Gc(2 * n);
    for (double& v : x) v = row.point(g);
    for (double& v : y) v = row.point(g);
    for (double& v : q) v = u(g) - 0.25;
    erfcsum::Options o;
    o.gauss = true, o.threads = 1;  // one thread: the same sums to the bit
    const erfcsum::Plan plan(x.data(), n, y.data(), n, o, 2);
    const erfcsum::Info p = plan.Execute(q.data(), 2, E.data(), G.data());
    const erfcsum::Info c = erfcsum::Sum(q.data(), 2, x.data(), n, y.data(), n, o, Ec.data(), Gc.data());
    EXPECT_EQ(p.method, c.method) << erfcsum::MethodName(p.method) << " against " << erfcsum::MethodName(c.method);
    EXPECT_NE(p.method, erfcsum::Method::kWindowed);
    EXPECT_NE(p.method, erfcsum::Method::kDirect);
    EXPECT_EQ(E, Ec);
    EXPECT_EQ(G, Gc);
  }
}

TEST(Api, DefaultThreadsRunSmallCallsAloneAndLargeOnesOnMore) {
  EXPECT_EQ(erfcsum::Options().threads, 0);
  for (const int n : {10, 1000, 3000, 200000}) {
    SCOPED_TRACE(n);
    const Points p = Some(n, n, 1, 100, 23);
    std::vector<double> E0(n), G0(n), E1(n), G1(n);
    erfcsum::Options o;
    o.gauss = true;
    const erfcsum::Info chosen = erfcsum::Sum(p.q.data(), 1, p.x.data(), n, p.y.data(), n, o, E0.data(), G0.data());
    o.threads = 1;
    const erfcsum::Info one = erfcsum::Sum(p.q.data(), 1, p.x.data(), n, p.y.data(), n, o, E1.data(), G1.data());
    double weight = 0;
    for (double v : p.q) weight += std::fabs(v);
    if (n <= 3000) {
      EXPECT_EQ(chosen.threads, 1);
      EXPECT_EQ(E0, E1);
      EXPECT_EQ(G0, G1);
      continue;
    }
    EXPECT_EQ(chosen.threads > 1, erfcsum::AvailableThreads() > 1);
    EXPECT_LE(chosen.threads, erfcsum::AvailableThreads());
    for (int j = 0; j < n; ++j) {
      ASSERT_NEAR(E0[j], E1[j], (chosen.bound + one.bound) * weight) << j;
      ASSERT_NEAR(G0[j], G1[j], (chosen.bound + one.bound) * weight) << j;
    }
  }
}

}  // namespace
