// Adversaries of two shortcuts: large calls that guess the points' extremes
// from a sample and leave the check of every point to the dense
// drive, and the choice's counts of pairs and of occupied intervals, taken
// from evenly spaced samples of the points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "api/call.h"
#include "choice/choice.h"
#include "exec/exact.h"
#include "grid/grid.h"

#include "exact_sums.h"
#include "fixtures.h"

namespace erfcsum {
namespace {

using ref::Data;
using ref::ProblemOf;
using ref::Uniform;
using ref::PairSums;
using ref::PairSumsAt;
using ref::Ratio;

// The places the guess's sample looks at.
bool Sampled(std::int64_t i, std::int64_t count) { return i % GuessStep(count) == 0 || i == count - 1; }

// The range it guesses for x and y.
void SampledRange(const std::vector<double>& x, const std::vector<double>& y, double* lo, double* hi) {
  Shape shape;
  shape.N = static_cast<std::int64_t>(x.size()), shape.M = static_cast<std::int64_t>(y.size());
  PointExtremes guess;
  ASSERT_TRUE(GuessExtremes(shape, x.data(), y.data(), &guess));
  *lo = guess.lo, *hi = guess.hi;
}

// A NaN wherever the sample does not look: the call must tell which array
// holds it, as a call that checked every point first does, and leave E as
// it was. NaN at a place the dense drive's own sample of the targets (or
// sources) reads is filed by a floor that is not a number: 2^18 uniform
// points crashed in the drive's test of whether every interval holds a
// target.
TEST(GuessAdversary, NonFinitePointsTheSampleSkipsAreReported) {
  struct Row {
    std::int64_t N, M;
    bool x_bad, y_bad;
    const char* message;
  } rows[] = {
      {1 << 18, 1 << 18, false, true, "y must be finite"},
      {1 << 18, 1 << 18, true, false, "x must be finite"},
      {1 << 18, 1 << 18, true, true, "x must be finite"},
      {1 << 17, 1 << 19, false, true, "y must be finite"},
      {1 << 19, 1 << 17, false, true, "y must be finite"},
      {1 << 19, 1 << 17, true, false, "x must be finite"},
  };
  std::mt19937_64 g(29);
  for (const Row& r : rows) {
    std::vector<double> x = Uniform(r.N, 0, 100, g), y = Uniform(r.M, 0, 100, g), q = Uniform(r.N, -1, 1, g);
    for (std::int64_t i = 0; i < r.N; ++i)
      if (r.x_bad && !Sampled(i, r.N)) x[i] = NAN;
    for (std::int64_t j = 0; j < r.M; ++j)
      if (r.y_bad && !Sampled(j, r.M)) y[j] = NAN;
    for (int threads : {1, 4}) {
      SCOPED_TRACE(std::to_string(r.N) + " sources, " + std::to_string(r.M) + " targets, " + r.message + ", " +
                   std::to_string(threads) + " threads");
      Options o;
      o.threads = threads;
      std::vector<double> E(static_cast<std::size_t>(r.M), 7.0);
      try {
        erfcsum::Sum(q.data(), 1, x.data(), r.N, y.data(), r.M, o, E.data());
        ADD_FAILURE() << "no error";
      } catch (const Error& e) {
        EXPECT_STREQ(e.id, "erfcsum:notFinite");
        EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
      }
      EXPECT_EQ(std::count(E.begin(), E.end(), 7.0), r.M) << "E written";
    }
  }
}

// Points the sample misses by the least there is to miss by: one ulp
// beyond the range it gives, in the last chunk the drive reads, at a chunk
// boundary, or beside points that are all equal (a range of no width).
// Every call, on any threads, for E, E and G, and G alone, must meet its
// bound at the point and at the extremes.
TEST(GuessAdversary, PointsJustBeyondTheSampledRangeMeetTheBound) {
  const std::int64_t n = 1 << 18;
  std::mt19937_64 g(31);
  const std::vector<double> x0 = Uniform(n, 0, 100, g), y0 = Uniform(n, 0, 100, g), q0 = Uniform(n, -1, 1, g);
  double lo = 0, hi = 0;
  SampledRange(x0, y0, &lo, &hi);
  ASSERT_LT(lo, hi);
  const double above = std::nextafter(hi, INFINITY), below = std::nextafter(lo, -INFINITY);
  struct Row {
    const char* name;
    bool equal;   // every point at 3.25 first
    bool source;  // the point changed is a source (weight 1e3), else a target
    std::int64_t at;
    double value;
  } rows[] = {
      {"a source one ulp above, in the last chunk", false, true, n - 2, above},
      {"a source one ulp below, beside a chunk's start", false, true, 1025, below},
      {"a source on the range's edge", false, true, 963, hi},
      {"a target one ulp below, in the last chunk", false, false, n - 2, below},
      {"a target one ulp above, at a chunk's end", false, false, 1023, above},
      {"equal points, a source one ulp above", true, true, 963, std::nextafter(3.25, 4.0)},
      {"equal points, a target one ulp below", true, false, 963, std::nextafter(3.25, 3.0)},
      {"equal points, a target far", true, false, n / 2 + 1, 40.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Data d;
    d.q = q0, d.x = x0, d.y = y0;
    if (r.equal) d.x.assign(n, 3.25), d.y.assign(n, 3.25);
    if (r.source) d.x[r.at] = r.value, d.q[r.at] = 1e3;
    else d.y[r.at] = r.value;
    // The changed point's place, the extremes of y and an even spread.
    std::vector<std::size_t> at = {static_cast<std::size_t>(r.at)};
    std::vector<std::size_t> order(static_cast<std::size_t>(n));
    for (std::size_t j = 0; j < order.size(); ++j) order[j] = j;
    std::partial_sort(order.begin(), order.begin() + 4, order.end(),
                      [&](std::size_t a, std::size_t b) { return d.y[a] < d.y[b]; });
    at.insert(at.end(), order.begin(), order.begin() + 4);
    std::partial_sort(order.begin(), order.begin() + 4, order.end(),
                      [&](std::size_t a, std::size_t b) { return d.y[a] > d.y[b]; });
    at.insert(at.end(), order.begin(), order.begin() + 4);
    for (int k = 0; k < 8; ++k) at.push_back(static_cast<std::size_t>((n - 1) * k / 7));
    const PairSums want = PairSumsAt(d, at);
    for (int threads : {0, 1, 2, 4, 15})
      for (int kind = 0; kind < 3; ++kind) {
        Options o;
        o.threads = threads, o.erfc = kind < 2, o.gauss = kind > 0;
        std::vector<double> E(static_cast<std::size_t>(n), NAN), G(static_cast<std::size_t>(n), NAN);
        const Info info = erfcsum::Sum(d.q.data(), 1, d.x.data(), n, d.y.data(), n, o, o.erfc ? E.data() : nullptr,
                                       o.gauss ? G.data() : nullptr);
        if (o.erfc) {
          EXPECT_LE(Ratio(E, want.E, want, info.bound), 1) << "E, " << threads << " threads";
        }
        if (o.gauss) {
          EXPECT_LE(Ratio(G, want.G, want, info.bound), 1) << "G, " << threads << " threads";
        }
      }
  }
}

// The windowed sum's pairs, as its grid makes them, counted in full.
double ExactPairs(const Problem& pb, double cut) {
  const WindowGrid grid(pb.lo, pb.hi, cut, static_cast<double>(pb.N + pb.M));
  std::vector<double> count(static_cast<std::size_t>(grid.cells + 2), 0);
  for (std::int64_t i = 0; i < pb.N; ++i) ++count[grid.Cell(pb.x[i]) + 1];
  double pairs = 0;
  for (std::int64_t j = 0; j < pb.M; ++j) {
    const std::int64_t c = grid.Cell(pb.y[j]) + 1;
    pairs += count[c - 1] + count[c] + count[c + 1];
  }
  return pairs;
}

// Targets at the sources (a density at its own points), or points in
// order: the sample of the targets takes the same places as the sample of
// the sources, so each sampled target finds the sampled source beside it,
// and each such pair stands for a whole stride squared of pairs. 1e5 sparse
// points were counted 11 times the pairs they hold, 1e6 over 100 times.
TEST(Choice, CountsThePairsOfTargetsAtTheirSources) {
  std::mt19937_64 g(37);
  struct Row {
    const char* name;
    std::vector<double> x, y;
    double within;
  };
  std::vector<Row> rows;
  for (std::int64_t n : {100000, 1000000}) {
    const std::vector<double> x = Uniform(n, 0, 10.0 * n, g);
    std::vector<double> sorted = x, shifted(static_cast<std::size_t>(n));
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t j = 0; j < shifted.size(); ++j) shifted[j] = sorted[j] + 1;
    rows.push_back({"targets elsewhere", x, Uniform(n, 0, 10.0 * n, g), 1.5});
    rows.push_back({"targets at the sources", x, x, 1.5});
    rows.push_back({"in order, targets beside the sources", sorted, shifted, 1.5});
    // Pairs so many that a quarter of the sample counts them: as sure.
    rows.push_back({"dense", Uniform(n, 0, 100, g), Uniform(n, 0, 100, g), 1.02});
  }
  for (const Row& r : rows) {
    const std::vector<double> q(r.x.size(), 1.0);
    const Problem pb = ProblemOf(q, r.x, r.y);
    const double cut = 4.5, exact = ExactPairs(pb, cut), counted = PointsSummary(pb).WindowPairs(cut);
    EXPECT_LE(counted, r.within * exact) << r.name << ", " << r.x.size() << " points: " << counted << " for " << exact;
    EXPECT_GE(counted, exact / r.within) << r.name << ", " << r.x.size() << " points: " << counted << " for " << exact;
  }
}

// Occupied intervals against an exact count (a set of the grid's keys):
// marked exactly up to 65536 intervals and 32 a point, on either side of
// both limits, with points on the intervals' edges and one ulp below them;
// and from the sample beyond, points in order that keep to runs of one
// interval each, where the sample sees one point a run and takes the
// points between two samples as spread over all the intervals between
// them (runs of 20 over 4096 * 5 intervals were counted as some 400,000).
TEST(Choice, CountsTheIntervalsOfEdgesAndRuns) {
  Series s;
  s.w = 0.5;
  struct Row {
    std::string name;
    std::vector<double> x;
    double within;  // relative, 0: exact
  };
  std::vector<Row> rows;
  for (std::int64_t n : {100, 2048, 3000})
    for (double span : {32.0 * n, 32.0 * n + 1, 65536.0, 65537.0}) {
      std::vector<double> edge(static_cast<std::size_t>(n)), below(edge.size());
      for (std::int64_t i = 0; i < n; ++i) {
        const double k = std::floor((span - 1) * static_cast<double>(i) / static_cast<double>(n - 1));
        edge[i] = s.w * k;
        below[i] = i == 0 ? 0.0 : std::nextafter(s.w * k, -INFINITY);
      }
      const bool marked = span <= 65536 && span <= 32.0 * n;
      const std::string of = std::to_string(n) + " points over " + std::to_string(static_cast<long>(span)) + " intervals";
      rows.push_back({"on edges, " + of, edge, marked ? 0.0 : 0.05});
      rows.push_back({"one ulp below edges, " + of, below, marked ? 0.0 : 0.05});
    }
  for (int run : {20, 100}) {
    std::vector<double> x(409600);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = s.w * (static_cast<double>(i / run) * 1000 + 0.5);
    rows.push_back({"in order, runs of " + std::to_string(run), x, 1.0});
  }
  for (const Row& r : rows) {
    const std::vector<double> q(r.x.size(), 1.0), y = {r.x[0]};
    const Problem pb = ProblemOf(q, r.x, y);
    std::set<double> keys;
    for (double v : r.x) keys.insert(GridIndex(v, 1 / s.w));
    const double exact = static_cast<double>(keys.size()), counted = PointsSummary(pb).Occupied(s, true);
    EXPECT_LE(std::fabs(counted - exact), r.within * exact) << r.name << ": " << counted << " for " << exact;
  }
}

}  // namespace
}  // namespace erfcsum
