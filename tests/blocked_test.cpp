// The series' blocked drive against sums of its own in long double: points
// on and one ulp beside the lines of intervals and of blocks, crowds of
// more sources than a row takes plainly, the same bits on any number of
// threads, and a call that is stopped.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "choice/choice.h"
#include "choice/parameters.h"
#include "exec/problem.h"
#include "exec/series.h"
#include "kernels/kernels.h"
#include "util/parallel.h"

#include "fixtures.h"

namespace erfcsum {
namespace {

using ref::AllTargets;
using ref::Data;
using ref::KernelSets;
using ref::LayoutOf;
using ref::PairSums;
using ref::PairSumsAt;
using ref::Ratio;
using ref::Sums;

// Runs the blocked drive once on d and returns its sums. A kind not asked for goes to the engine
// as a null pointer, so its vector in the result keeps the NANs it was filled with.
Sums Blocked(const Series& s, const Data& d, bool erfc, bool gauss, int shift, int threads,
             const kernels::Table* kt = nullptr, Stop* stop = nullptr) {
  // The problem borrows the arrays of d through bare pointers, so d has to stay alive and
  // unchanged until EngineSum returns.
  Problem pb;
  pb.N = static_cast<std::int64_t>(d.x.size()), pb.M = static_cast<std::int64_t>(d.y.size()), pb.W = d.W;
  pb.q = d.q.data(), pb.x = d.x.data(), pb.y = d.y.data();
  Sums r;
  // NAN rather than 0, so that an entry the drive never writes can't pass for a small sum.
  r.E.assign(d.W * d.y.size(), NAN), r.G.assign(d.W * d.y.size(), NAN);
  EngineOptions o;
  o.drive = EngineOptions::kBlocked, o.block_shift = shift, o.threads = threads, o.kernels = kt, o.stop = stop;
  EngineSum(s, pb, erfc ? r.E.data() : nullptr, gauss ? r.G.data() : nullptr, o);
  return r;
}

// Compares bytes, not values: 0.0 and -0.0 differ here, though == calls them equal. Empty vectors
// are settled first, since their data() may be null and memcmp needs valid pointers.
bool SameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Blocks as the drive makes them from a shift asked for.
int BlockOf(const Series& s, int shift) {
  while ((1 << shift) < 2 * s.n + 2) ++shift;
  // The least power of two that is at least 2n + 2, or the one asked for if larger: n = 3 with
  // shift 1 goes 2, 4, 8 and gives 8. A block thus has room for n + 1 intervals at each end
  // without overlap.
  return 1 << shift;
}

struct EdgeCase {
  double tol;
  bool gauss, erfc;
  int W, shift;
  double anchor;  // lowest point allowed
};

// The series is chosen first, from a declared layout, because the points are then put on multiples
// of its interval width w. The layout of the points made is checked against the declared one
// afterwards.
TEST(BlockedDrive, PointsOnTheLinesOfIntervalsAndBlocks) {
  const double spread = 60;
  const std::vector<EdgeCase> cases = {
      {1e-13, false, true, 1, 1, 0},      {1e-13, true, true, 2, 1, -777.25}, {1e-13, true, false, 3, 2, 1e4},
      {1e-13, true, true, 1, 3, -30},     {1e-10, false, true, 3, 1, -30},    {1e-10, true, true, 1, 2, 0},
      {1e-10, true, false, 2, 1, -777.25}, {1e-6, true, true, 3, 1, 1e4},     {1e-4, false, true, 2, 2, -30},
      {1e-4, true, false, 1, 1, 0},
  };
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> U(0, 1);
  std::ostringstream bad;
  int tried_n = 0;
  for (const EdgeCase& c : cases) {
    Layout l;
    l.N = 1500, l.M = 700, l.W = c.W, l.spread = spread, l.reach = std::fabs(c.anchor) + spread + 1;
    Series s;
    ASSERT_TRUE(ChooseSeries(c.tol, c.gauss, l, &s, c.erfc));
    tried_n = std::max(tried_n, s.n);
    const int B = BlockOf(s, c.shift);
    // k_lo is the number of the first line at or above the anchor, negative for anchors below 0.
    const double w = s.w, k_lo = std::ceil(c.anchor / w);
    // One interval is held back: the first line may lie almost w above the anchor, and the last
    // must still fall within the spread.
    const int span = static_cast<int>(std::floor(spread / w)) - 1;
    Data d;
    d.W = c.W;
    // Drops what falls outside the declared range. With anchor 0 the first line is 0 itself, and
    // the double just below it would be out.
    auto add = [&](std::vector<double>& v, double p) {
      if (p >= c.anchor && p <= c.anchor + spread) v.push_back(p);
    };
    for (int k = 0; k <= span; ++k) {
      const double line = (k_lo + k) * w;
      // The interval's place within its block, from 0 to B - 1. fmod keeps the sign of its first
      // argument, hence the added B: for B = 8, line -3 gives -3 + 8 = 5, and line -8 gives 8 % 8
      // = 0.
      const int in = static_cast<int>(std::fmod(k_lo + k, B) + B) % B;
      // Blocks' first and last n + 1 intervals: those filed twice and those beside them.
      const bool edge = in <= s.n || in >= B - s.n - 1;
      for (std::vector<double>* v : {&d.x, &d.y}) {
        if (edge || U(rng) < 0.2)
          add(*v, line), add(*v, std::nextafter(line, -INFINITY)), add(*v, std::nextafter(line, INFINITY));
        if (U(rng) < 0.3) add(*v, line + U(rng) * w);
      }
    }
    // More sources than a row takes plainly, in the first interval of a block.
    const double crowd = (std::ceil(k_lo / B) * B + (std::ceil(k_lo / B) * B < k_lo + span ? 0 : -B / 2)) * w;
    for (int i = 0; i < 3 * s.flush + 5 && i < 2000; ++i) add(d.x, crowd + U(rng) * w);
    // Sizes stay between 0.5 and 1.5, so no source is too light to matter, and every fifth weight
    // is negative.
    for (std::size_t i = 0; i < d.x.size() * c.W; ++i) d.q.push_back((i % 5 == 0 ? -1 : 1) * (0.5 + U(rng)));
    const Layout dl = LayoutOf(d);
    // The series was chosen for l, so its bound is only put to the test if the points made stay
    // within that spread and reach.
    ASSERT_LE(dl.spread, l.spread);
    ASSERT_LE(dl.reach, l.reach);
    const PairSums want = PairSumsAt(d, AllTargets(d));
    const double bound = s.bound.total + kSparseRounding;
    for (const kernels::Table* kt : KernelSets()) {
      const Sums got = Blocked(s, d, c.erfc, c.gauss, c.shift, 3, kt);
      const double e = c.erfc ? Ratio(got.E, want.E, want, bound) : 0;
      const double g = c.gauss ? Ratio(got.G, want.G, want, bound) : 0;
      // Written as a negation so that a NaN ratio counts as a failure; e > 1 would be false for
      // it.
      if (!(e <= 1 && g <= 1))
        bad << "tol " << c.tol << " gauss " << c.gauss << " erfc " << c.erfc << " W " << c.W << " shift "
            << c.shift << " anchor " << c.anchor << " (n " << s.n << ", B " << B << ") " << kt->name << ": E "
            << e << ", G " << g << "\n";
    }
  }
  EXPECT_TRUE(bad.str().empty()) << bad.str();
  EXPECT_GE(tried_n, 3) << "some case combines several neighbours";
}

TEST(BlockedDrive, CrowdOfOneSourceManyTimes) {
  // The same term thousands of times in one row: plain sums of them would
  // round by thousands of units, the carried ones by a few flush terms.
  struct Crowd {
    bool gauss, erfc;
    int shift;
  };
  const std::vector<Crowd> cases = {{false, true, 1}, {false, true, 3}, {true, false, 1}, {true, true, 3}};
  for (const Crowd& c : cases) {
    const int count = 5000;
    Layout l;
    l.N = count, l.M = 64, l.spread = 200, l.reach = 300;
    Series s;
    ASSERT_TRUE(ChooseSeries(1e-13, c.gauss, l, &s, c.erfc));
    // With flush below 312, the 5000 equal sources fill at least 16 runs of that length.
    ASSERT_LT(s.flush, count / 16);
    Data d;
    // In the first interval of a block, so that its neighbour files it too.
    const double x0 = (BlockOf(s, c.shift) + 0.37) * s.w;
    ASSERT_LE(x0, l.spread);
    // 0.1 has no exact binary form and all the weights share one sign, so rounding errors can pile
    // up instead of cancelling.
    for (int i = 0; i < count; ++i) d.x.push_back(x0), d.q.push_back(0.1);
    for (int j = 0; j < 64; ++j) d.y.push_back(j * l.spread / 64);
    const PairSums want = PairSumsAt(d, AllTargets(d));
    const double bound = s.bound.total + kSparseRounding;
    for (const kernels::Table* kt : KernelSets()) {
      const Sums got = Blocked(s, d, c.erfc, c.gauss, c.shift, 1, kt);
      if (c.erfc) {
        EXPECT_LE(Ratio(got.E, want.E, want, bound), 1) << "shift " << c.shift << ", " << kt->name;
      }
      if (c.gauss) {
        EXPECT_LE(Ratio(got.G, want.G, want, bound), 1) << "shift " << c.shift << ", " << kt->name;
      }
    }
  }
}

struct ThreadCase {
  int W;
  bool gauss, erfc;
  int shift;
  bool sorted;
};

TEST(BlockedDrive, SameBitsOnAnyThreads) {
  // Enough points for several parts of filing and many pieces of blocks.
  const std::size_t N = 100000, M = 80000;
  const double L = 1e5;
  const std::vector<ThreadCase> cases = {
      {1, false, true, 0, false}, {3, true, true, 1, false}, {2, true, false, 0, true}, {1, true, true, 3, true}};
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> U(0, 1);
  for (const ThreadCase& c : cases) {
    Data d;
    d.W = c.W;
    for (std::size_t i = 0; i < N; ++i) d.x.push_back(U(rng) * L);
    for (std::size_t j = 0; j < M; ++j) d.y.push_back(U(rng) * L);
    // Sorted before the weights are drawn, so no source has a weight yet that would have to move
    // with it.
    if (c.sorted) std::sort(d.x.begin(), d.x.end());
    for (std::size_t i = 0; i < N * c.W; ++i) d.q.push_back(U(rng) < 0.5 ? -U(rng) : 3 * U(rng));
    Series s;
    ASSERT_TRUE(ChooseSeries(1e-10, c.gauss, LayoutOf(d), &s, c.erfc));
    std::vector<std::size_t> only;
    // Every 2000th target, 40 in all, and then the last: the reference costs N long double terms
    // for each row and target.
    for (std::size_t j = 0; j < M; j += M / 40) only.push_back(j);
    only.push_back(M - 1);
    const PairSums want = PairSumsAt(d, only);
    const double bound = s.bound.total + kSparseRounding;
    // Only the one-thread sums are held against the reference. The other thread counts must match
    // them bit for bit, and so share their accuracy.
    const Sums one = Blocked(s, d, c.erfc, c.gauss, c.shift, 1);
    if (c.erfc) {
      EXPECT_LE(Ratio(one.E, want.E, want, bound), 1) << "W " << c.W;
    }
    if (c.gauss) {
      EXPECT_LE(Ratio(one.G, want.G, want, bound), 1) << "W " << c.W;
    }
    for (int threads : {2, 3, 8, 15}) {
      const Sums more = Blocked(s, d, c.erfc, c.gauss, c.shift, threads);
      EXPECT_TRUE(!c.erfc || SameBits(one.E, more.E)) << "E, W " << c.W << ", " << threads << " threads";
      EXPECT_TRUE(!c.gauss || SameBits(one.G, more.G)) << "G, W " << c.W << ", " << threads << " threads";
    }
  }
}

TEST(BlockedDrive, StoppedThenWhole) {
  // Long enough on one thread, narrowest blocks, to be asked more than once.
  const std::size_t N = 1000000, M = 1000000;
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> U(0, 1);
  Data d;
  for (std::size_t i = 0; i < N; ++i) d.x.push_back(U(rng) * 1e6);
  for (std::size_t j = 0; j < M; ++j) d.y.push_back(U(rng) * 1e6);
  for (std::size_t i = 0; i < N; ++i) d.q.push_back(U(rng) - 0.3);
  Series s;
  ASSERT_TRUE(ChooseSeries(1e-10, true, LayoutOf(d), &s, true));
  int asks = 0;
  // The first ask returns false and the second true, so the call is stopped after it has been
  // allowed to go on once.
  Stop stop([](void* c) { return ++*static_cast<int*>(c) >= 2; }, &asks);
  EXPECT_THROW(Blocked(s, d, true, true, 1, 1, nullptr, &stop), Interrupted);
  // Exactly two: the drive came back to ask again, and did not ask once more after being told to
  // stop.
  EXPECT_EQ(asks, 2);
  std::vector<std::size_t> only;
  for (std::size_t j = 0; j < M; j += M / 8) only.push_back(j);
  const PairSums want = PairSumsAt(d, only);
  // The same series and data again, now on four threads and without a stop: the abandoned call
  // must leave nothing behind that spoils a later one.
  const Sums got = Blocked(s, d, true, true, 1, 4);
  const double bound = s.bound.total + kSparseRounding;
  EXPECT_LE(Ratio(got.E, want.E, want, bound), 1);
  EXPECT_LE(Ratio(got.G, want.G, want, bound), 1);
}

}  // namespace
}  // namespace erfcsum
