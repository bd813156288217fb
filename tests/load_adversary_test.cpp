// What the library makes as it loads and what rests on the last cache's
// size: calls made from a program's own global constructor, before main
// and perhaps before the library's own initializers; results past the last
// cache, streamed into place, for every mix of rows, E and G and threads;
// the choice's count of occupied intervals on points of a lattice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "api/call.h"
#include "choice/choice.h"
#include "grid/grid.h"

#include "exact_sums.h"

namespace erfcsum {
namespace {

using ref::Data;
using ref::PairSums;
using ref::PairSumsAt;
using ref::Ratio;

// 200 targets spread evenly, the first and the last among them.
std::vector<std::size_t> Spread(std::int64_t M) {
  std::vector<std::size_t> at;
  for (int k = 0; k < 200; ++k) at.push_back(static_cast<std::size_t>((M - 1) * k / 199));
  return at;
}

// The worst error over bound * sum |q| of the calls this file's global
// constructor makes, on threads 1, 4 and 15 and through a plan.
double early_ratio = -1;

double EarlyCalls() {
  Data d;
  std::mt19937_64 g(3);
  std::uniform_real_distribution<double> u(0, 1);
  for (int i = 0; i < 20000; ++i) d.x.push_back(10 * u(g)), d.y.push_back(10 * u(g)), d.q.push_back(2 * u(g) - 1);
  const PairSums want = PairSumsAt(d, Spread(d.M()));
  double worst = 0;
  for (int threads : {1, 4, 15})
    for (bool plan : {false, true}) {
      Options o;
      o.gauss = true, o.threads = threads;
      std::vector<double> E(d.y.size(), NAN), G(d.y.size(), NAN);
      const Info info = plan ? Plan(d.x.data(), d.N(), d.y.data(), d.M(), o).Execute(d.q.data(), 1, E.data(), G.data())
                             : erfcsum::Sum(d.q.data(), 1, d.x.data(), d.N(), d.y.data(), d.M(), o, E.data(), G.data());
      worst = std::fmax(worst, std::fmax(Ratio(E, want.E, want, info.bound), Ratio(G, want.G, want, info.bound)));
    }
  return worst;
}

struct Early {
  Early() {
    try {
      early_ratio = EarlyCalls();
    } catch (...) {
      early_ratio = INFINITY;
    }
  }
} early;

TEST(Load, CallsFromAGlobalConstructorMeetTheBound) {
  EXPECT_GE(early_ratio, 0) << "the constructor did not run";
  EXPECT_LE(early_ratio, 1);
}

// A call from a global destructor of the program's, at exit, once the
// library's kept threads and memory have gone (this file's objects are
// made before the library's, and go after them): it runs on the calling
// thread with memory from the heap. A wrong sum ends the program with
// status 3; before, the call crashed in the destroyed pool.
int LateCall(int threads) {
  const int n = 200000;
  std::vector<double> x(n), y(n), q(n, 1.0), E(n);
  for (int i = 0; i < n; ++i) x[i] = 1e-4 * i, y[i] = 1e-4 * static_cast<double>((i * 7919LL) % n);
  Options o;
  o.threads = threads;
  const Info info = erfcsum::Sum(q.data(), 1, x.data(), n, y.data(), n, o, E.data());
  long double e = 0;
  for (int i = 0; i < n; ++i) e += std::erfc(static_cast<long double>(y[7]) - x[i]);
  return std::fabs(static_cast<double>(E[7] - e)) <= info.bound * n ? 0 : 3;
}

struct Late {
  ~Late() {
    for (int threads : {4, 0})
      if (const int status = LateCall(threads)) _exit(status);
  }
} late;

TEST(Load, CallsFromAGlobalDestructorRunAlone) {
  // What the destructor will check, here while the pools are at hand.
  for (int threads : {4, 0}) EXPECT_EQ(LateCall(threads), 0) << threads;
}

// Results just past the size the dense drive streams from, of M targets
// not a multiple of any chunk: sources over all the targets'
// range, or apart in the middle of it (the targets beyond their reach take
// the weights alone). Results start as NaN: one never written shows.
TEST(Stream, ResultsPastTheLastCacheMeetTheBound) {
  struct Row {
    int W;
    bool erfc, gauss;
    int threads;
    bool apart;
  } rows[] = {
      {1, true, false, 5, false}, {1, false, true, 2, true}, {2, true, true, 15, true},
      {3, false, true, 1, false}, {7, true, true, 5, true},  {7, true, false, 15, false},
  };
  std::mt19937_64 g(11);
  std::uniform_real_distribution<double> u(0, 1);
  for (const Row& r : rows) {
    const int outputs = r.erfc + r.gauss;
    const std::int64_t M = static_cast<std::int64_t>(1.05 * StreamedResultBytes() / (8.0 * r.W * outputs)) | 1;
    Data d;
    d.W = r.W;
    for (int i = 0; i < 500; ++i) d.x.push_back(r.apart ? 40 + 10 * u(g) : 100 * u(g));
    for (int i = 0; i < 500 * r.W; ++i) d.q.push_back(2 * u(g) - 1);
    d.y.resize(static_cast<std::size_t>(M));
    for (double& v : d.y) v = 100 * u(g);
    d.y.front() = 0, d.y.back() = 100;
    Options o;
    o.erfc = r.erfc, o.gauss = r.gauss, o.threads = r.threads, o.method = Method::kSeries;
    Shape shape;
    shape.N = d.N(), shape.M = M, shape.W = r.W;
    const std::string name = "W " + std::to_string(r.W) + (r.erfc ? " E" : "") + (r.gauss ? " G" : "") +
                             ", threads " + std::to_string(r.threads) + (r.apart ? ", apart" : "");
    ASSERT_EQ(ChoiceOf(shape, d.q.data(), d.x.data(), d.y.data(), o).drive, EngineOptions::kDense) << name;
    std::vector<double> E(r.erfc ? M * r.W : 0, NAN), G(r.gauss ? M * r.W : 0, NAN);
    const Info info = erfcsum::Sum(d.q.data(), r.W, d.x.data(), d.N(), d.y.data(), M, o, r.erfc ? E.data() : nullptr,
                                   r.gauss ? G.data() : nullptr);
    std::int64_t unwritten = 0;
    for (double v : E) unwritten += std::isnan(v);
    for (double v : G) unwritten += std::isnan(v);
    EXPECT_EQ(unwritten, 0) << name;
    const PairSums want = PairSumsAt(d, Spread(M));
    if (r.erfc) {
      EXPECT_LE(Ratio(E, want.E, want, info.bound), 1) << name;
    }
    if (r.gauss) {
      EXPECT_LE(Ratio(G, want.G, want, info.bound), 1) << name;
    }
  }
}

// Points of a lattice, n of them stride intervals apart, every one in an
// interval of its own: the count (up to 4096 points, by linear counting
// above a few) must find about n, whatever the stride. A multiplicative
// hash alone maps a lattice onto a lattice of its table, which for some
// strides (the Fibonacci numbers, for a golden-ratio multiplier) is a few
// of its slots; and on a table of 512 slots one collision among a few
// points is a share of the count (one of 3 or 4 points lost, 100 or 128
// counted as 91 or 115).
TEST(Choice, CountsTheIntervalsOfALattice) {
  struct Row {
    int n;
    double stride;
  } rows[] = {{4096, 1},   {4096, 3.5},   {4096, 64},     {4096, 144},     {4096, 233},   {4096, 377},
              {2000, 610}, {2000, 92587.686355}, {3, 0x1p38}, {4, 8192}, {100, 262144}, {127, 0x1p33},
              {128, 0x1p35}};
  Series s;
  s.w = 0.5;
  for (const Row& r : rows) {
    std::vector<double> x(r.n), q(r.n, 1.0);
    for (int i = 0; i < r.n; ++i) x[i] = s.w * (r.stride * i + 0.25);
    Problem pb;
    pb.N = r.n, pb.M = 1, pb.W = 1, pb.q = q.data(), pb.x = x.data(), pb.y = x.data();
    pb.lo = x.front(), pb.hi = x.back();
    std::set<double> keys;
    for (double v : x) keys.insert(GridIndex(v, 1 / s.w));
    const double exact = static_cast<double>(keys.size());
    const double counted = PointsSummary(pb).Occupied(s, true);
    EXPECT_LE(std::fabs(counted - exact), 0.05 * exact) << r.n << " points " << r.stride << " intervals apart: "
                                                        << counted << " counted for " << exact;
  }
}

}  // namespace
}  // namespace erfcsum
