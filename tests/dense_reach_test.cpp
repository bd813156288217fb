// The series' dense drive where clusters of sources and targets lie apart:
// targets out of every source's reach take the weights alone, targets just
// within it the series, on the lines of intervals and one ulp beside them;
// layouts whose even sample of points looks spread when it is not; results
// streamed past the last cache. Each against sums of its own in long double.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "choice/parameters.h"
#include "exec/problem.h"
#include "exec/series.h"
#include "kernels/kernels.h"

#include "fixtures.h"

namespace erfcsum {
namespace {

using ref::Data;
using ref::KernelSets;
using ref::LayoutOf;
using ref::PairSums;
using ref::PairSumsAt;

// The largest error over bound * sum |q| of its row, E's and G's (each
// unless empty); infinite for a NaN or a result never written.
struct Errors {
  double E = 0, G = 0;
};

Errors Check(const PairSums& x, const std::vector<double>& E, const std::vector<double>& G, double bound) {
  Errors r;
  if (!E.empty()) r.E = ref::Ratio(E, x.E, x, bound);
  if (!G.empty()) r.G = ref::Ratio(G, x.G, x, bound);
  return r;
}

// E and G (each empty unless asked) by the dense drive; results start as
// NaN, so a target never written shows.
void Dense(const Series& s, const Data& d, bool erfc, bool gauss, int threads, const kernels::Table* kt,
           std::vector<double>* E, std::vector<double>* G) {
  Problem pb;
  pb.N = static_cast<std::int64_t>(d.x.size()), pb.M = static_cast<std::int64_t>(d.y.size()), pb.W = d.W;
  pb.q = d.q.data(), pb.x = d.x.data(), pb.y = d.y.data();
  E->assign(erfc ? d.W * d.y.size() : 0, NAN), G->assign(gauss ? d.W * d.y.size() : 0, NAN);
  EngineOptions o;
  o.drive = EngineOptions::kDense, o.threads = threads, o.kernels = kt;
  EngineSum(s, pb, erfc ? E->data() : nullptr, gauss ? G->data() : nullptr, o);
}

// Points in intervals [from, from + count) of width w: on each line, one
// ulp either side of it, and at random within.
void Fill(std::vector<double>* v, std::int64_t from, int count, double w, int per, std::mt19937_64& rng) {
  std::uniform_real_distribution<double> U(0, 1);
  for (std::int64_t k = from; k < from + count; ++k) {
    const double line = static_cast<double>(k) * w, next = static_cast<double>(k + 1) * w;
    v->push_back(line), v->push_back(std::nextafter(line, INFINITY)), v->push_back(std::nextafter(line, -INFINITY));
    v->push_back(std::nextafter(next, -INFINITY));
    for (int i = 0; i < per; ++i) v->push_back(line + U(rng) * w);
  }
}

struct Mode {
  bool erfc, gauss;
};
const Mode kModes[] = {{true, false}, {true, true}, {false, true}};

// The dense drive for mode m on every kernel set and each of `threads`,
// against exact: a line for each run past its bound, after `what`.
std::string DenseOver(const Series& s, const Data& pts, const Mode& m, const PairSums& exact,
                      std::initializer_list<int> threads, const std::string& what) {
  std::ostringstream bad;
  for (const kernels::Table* kt : KernelSets())
    for (int t : threads) {
      std::vector<double> E, G;
      Dense(s, pts, m.erfc, m.gauss, t, kt, &E, &G);
      const Errors r = Check(exact, E, G, s.bound.total);
      if (!(r.E <= 1 && r.G <= 1))
        bad << what << " erfc " << m.erfc << " gauss " << m.gauss << " " << kt->name << " threads " << t << ": E "
            << r.E << " G " << r.G << "\n";
    }
  return bad.str();
}

TEST(DenseReach, ClustersApartAndTouching) {
  // Target clusters d intervals past the last source interval and before
  // the first, for d about n: their edge points, on and beside the lines,
  // fall n - 1, n, n + 1 and n + 2 intervals from a source.
  struct Case {
    double tol, anchor;
    int W;
  };
  const std::vector<Case> cases = {{1e-13, 0, 1}, {1e-10, -513.5, 2}, {1e-6, 2e3, 3}, {1e-4, -7, 1}};
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> U(-1, 1);
  std::ostringstream bad;
  for (const Case& c : cases) {
    Layout l;
    l.N = 3000, l.M = 3000, l.W = c.W, l.spread = 100, l.reach = std::fabs(c.anchor) + 100;
    Series s;
    ASSERT_TRUE(ChooseSeries(c.tol, true, l, &s));
    const std::int64_t k0 = static_cast<std::int64_t>(std::floor(c.anchor / s.w));
    for (int d = s.n - 1; d <= s.n + 2; ++d) {
      Data pts;
      pts.W = c.W;
      // Sources in 3 intervals; targets d intervals beyond on both sides,
      // and a lone cluster far off, out of every source's reach.
      Fill(&pts.x, k0, 3, s.w, 40, rng);
      Fill(&pts.y, k0 - d - 1, 2, s.w, 30, rng);
      Fill(&pts.y, k0 + 2 + d, 2, s.w, 30, rng);
      Fill(&pts.y, k0 + 3 * s.n + 20, 1, s.w, 30, rng);
      for (std::size_t i = 0; i < pts.x.size() * c.W; ++i) pts.q.push_back(U(rng));
      const PairSums exact = PairSumsAt(pts, ref::AllTargets(pts));
      for (const Mode& m : kModes) {
        Series sm;
        ASSERT_TRUE(ChooseSeries(c.tol, m.gauss, LayoutOf(pts), &sm, m.erfc));
        if (sm.n != s.n || sm.w != s.w) sm = s;  // the distances above are s's
        std::ostringstream what;
        what << "tol " << c.tol << " W " << c.W << " d " << d << " n " << sm.n;
        bad << DenseOver(sm, pts, m, exact, {1, 2, 3, 8}, what.str());
      }
    }
  }
  EXPECT_TRUE(bad.str().empty()) << bad.str();
}

TEST(DenseReach, SamplesThatLookSpread) {
  // Many more points than intervals, and an even sample that meets nearly
  // every interval, yet intervals without any: one interval left out, or
  // points at a stride that the sample's matches.
  struct Case {
    const char* name;
    int W;
  };
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> U(0, 1), V(-1, 1);
  std::ostringstream bad;
  Layout l;
  l.N = 2e5, l.M = 2e5, l.W = 2, l.spread = 400, l.reach = 400;
  Series s;
  ASSERT_TRUE(ChooseSeries(1e-10, true, l, &s));
  const int span = static_cast<int>(400 / s.w);
  for (int layout = 0; layout < 4; ++layout) {
    Data pts;
    pts.W = 1 + layout % 3;
    const int per = 40;
    if (layout == 0) {
      // Targets in every interval but one in the middle, far from sources
      // but for a few sources in that one.
      for (int k = 0; k < span; ++k)
        if (k != span / 2)
          for (int i = 0; i < per; ++i) pts.y.push_back((k + U(rng)) * s.w);
      for (int i = 0; i < 200; ++i) pts.x.push_back((span / 2 + U(rng)) * s.w);
      pts.y.push_back((span / 2 + 0.5) * s.w);
    } else if (layout == 1) {
      // Sources in every interval but those within n of a lone target
      // cluster: the sample says all hold sources.
      const int hole = span / 3;
      for (int k = 0; k < span; ++k)
        if (std::abs(k - hole) > s.n)
          for (int i = 0; i < per; ++i) pts.x.push_back((k + U(rng)) * s.w);
      for (int i = 0; i < 50; ++i) pts.y.push_back((hole + U(rng)) * s.w);
      for (int i = 0; i < 20 * span; ++i) pts.y.push_back(U(rng) * span * s.w);
    } else {
      // Sorted points in runs the sample's stride lands on: one point an
      // interval taken every 4th of the order, the rest in two clusters.
      const int step = layout == 2 ? 4 : 5;
      std::vector<double> y;
      for (int k = 0; k < span; ++k) y.push_back((k + 0.5) * s.w);
      std::vector<double> ys;
      for (int k = 0; k < span; ++k) {
        ys.push_back(y[k]);
        for (int i = 1; i < step * 16; ++i) ys.push_back((k < span / 2 ? 1 + U(rng) : span - 2 + U(rng)) * s.w);
      }
      pts.y = ys;
      for (int i = 0; i < 300; ++i) pts.x.push_back((span / 2 + U(rng)) * s.w);
      for (int i = 0; i < 300; ++i) pts.x.push_back((3 + U(rng)) * s.w);
    }
    for (std::size_t i = 0; i < pts.x.size() * pts.W; ++i) pts.q.push_back(V(rng));
    std::vector<std::size_t> at;
    for (std::size_t j = 0; j < pts.y.size(); j += std::max<std::size_t>(1, pts.y.size() / 300)) at.push_back(j);
    at.push_back(pts.y.size() - 1);
    const PairSums exact = PairSumsAt(pts, at);
    for (const Mode& m : kModes)
      bad << DenseOver(s, pts, m, exact, {1, 3}, "layout " + std::to_string(layout) + " W " + std::to_string(pts.W));
  }
  EXPECT_TRUE(bad.str().empty()) << bad.str();
}

TEST(DenseReach, TargetsMarkedByManyWorkers) {
  // Clusters of targets far apart, each cluster in a part of the targets
  // of its own, so that each worker marks other intervals; sources near
  // each cluster, and one cluster of targets with none near.
  std::mt19937_64 rng(9);
  std::uniform_real_distribution<double> U(0, 1), V(-1, 1);
  Layout l;
  l.N = 4000, l.M = 48000, l.W = 2, l.spread = 300, l.reach = 300;
  Series s;
  ASSERT_TRUE(ChooseSeries(1e-10, true, l, &s));
  const int span = static_cast<int>(300 / s.w), clusters = 6;
  std::ostringstream bad;
  for (int W = 1; W <= 3; ++W) {
    Data pts;
    pts.W = W;
    for (int c = 0; c < clusters; ++c) {
      const double at = (c * (span - 1) / (clusters - 1) + U(rng)) * s.w;
      for (int i = 0; i < 8000; ++i) pts.y.push_back(at + 0.5 * s.w * U(rng));
      if (c != 2)
        for (int i = 0; i < 800; ++i) pts.x.push_back(at + (s.n + 1) * s.w * V(rng));
    }
    for (std::size_t i = 0; i < pts.x.size() * W; ++i) pts.q.push_back(V(rng));
    std::vector<std::size_t> at;
    for (std::size_t j = 0; j < pts.y.size(); j += 199) at.push_back(j);
    const PairSums exact = PairSumsAt(pts, at);
    for (const Mode& m : kModes) bad << DenseOver(s, pts, m, exact, {1, 2, 3, 8}, "W " + std::to_string(W));
  }
  EXPECT_TRUE(bad.str().empty()) << bad.str();
}

TEST(DenseReach, StreamedResults) {
  // Results beyond a last cache of 32 MiB, most targets out of reach of a
  // few clustered sources, their places in each chunk kept.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> U(0, 1), V(-1, 1);
  Layout l;
  l.N = 64, l.M = 5e6, l.W = 1, l.spread = 200, l.reach = 200;
  Series s;
  ASSERT_TRUE(ChooseSeries(1e-10, true, l, &s));
  Data pts;
  pts.W = 1;
  for (int i = 0; i < 64; ++i) pts.x.push_back(100 + 3 * U(rng));
  pts.y.resize(5000000);
  for (double& v : pts.y) v = 200 * U(rng);
  for (int i = 0; i < 64; ++i) pts.q.push_back(V(rng));
  std::vector<std::size_t> at;
  for (std::size_t j = 0; j < pts.y.size(); j += 4999) at.push_back(j);
  for (std::size_t j = 0; j < pts.y.size(); ++j)
    if (std::fabs(pts.y[j] - 101.5) < 4 && at.size() < 2000) at.push_back(j);
  const PairSums exact = PairSumsAt(pts, at);
  std::ostringstream bad;
  for (const Mode& m : kModes)
    for (const kernels::Table* kt : KernelSets()) {
      std::vector<double> E, G;
      Dense(s, pts, m.erfc, m.gauss, 4, kt, &E, &G);
      const Errors r = Check(exact, E, G, s.bound.total);
      std::size_t unwritten = 0;
      for (double v : E) unwritten += std::isnan(v);
      for (double v : G) unwritten += std::isnan(v);
      if (!(r.E <= 1 && r.G <= 1) || unwritten)
        bad << "erfc " << m.erfc << " gauss " << m.gauss << " " << kt->name << ": E " << r.E << " G " << r.G
            << " unwritten " << unwritten << "\n";
    }
  EXPECT_TRUE(bad.str().empty()) << bad.str();
}

}  // namespace
}  // namespace erfcsum
