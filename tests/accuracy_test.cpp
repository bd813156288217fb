// The engine behind erfcsum_tol where accuracy is hardest to keep: points
// on the edges of the series' intervals and one or two ulps either side,
// rounding over many sources of one sign in one interval, weights near both
// ends of the double range, and the range of sums of non-negative weights.
// Every result is held against sums in long double, each term from erfcl
// and expl and the terms added compensated, and every promise is checked
// as error / (tol * sum|q|) <= 1 and error <= bound * sum|q|.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "exec/series.h"
#include "exec/exact.h"
#include "exec/mixed.h"
#include "api/extremes.h"
#include "grid/grid.h"
#include "kernels/kernels.h"
#include "util/scratch.h"
#include "choice/choice.h"
#include "choice/parameters.h"
#include "api/call.h"
#include "fixtures.h"

namespace erfcsum {
namespace {

using ref::Data;
using ref::Exact;
using ref::KernelSets;
using ref::LayoutOf;
using ref::ShapeOf;
using ref::Sums;

// The exact sums at every target, or at those listed (NaN elsewhere).
Sums Reference(const Data& d, const std::vector<std::int64_t>& only = {}) {
  Sums s;
  s.E.assign(d.M() * d.W, NAN), s.G.assign(d.M() * d.W, NAN);
  std::vector<std::int64_t> targets = only;
  if (targets.empty())
    for (std::int64_t j = 0; j < d.M(); ++j) targets.push_back(j);
  std::vector<Exact> e(d.W), g(d.W);
  for (std::int64_t j : targets) {
    for (int r = 0; r < d.W; ++r) e[r] = Exact(), g[r] = Exact();
    for (std::int64_t i = 0; i < d.N(); ++i) {
      const long double z = static_cast<long double>(d.y[j]) - d.x[i];
      const long double f = erfcl(z), h = expl(-z * z);
      for (int r = 0; r < d.W; ++r) {
        const long double qi = d.q[i * d.W + r];
        e[r].Add(qi * f), g[r].Add(qi * h);
      }
    }
    for (int r = 0; r < d.W; ++r)
      s.E[j * d.W + r] = static_cast<double>(e[r].Value()),
      s.G[j * d.W + r] = static_cast<double>(g[r].Value());
  }
  return s;
}

long double WeightOf(const Data& d, int r, bool absolute) {
  Exact s;
  for (std::int64_t i = 0; i < d.N(); ++i) {
    const double v = d.q[i * d.W + r];
    s.Add(absolute ? std::fabs(v) : v);
  }
  return s.Value();
}

double Extreme(const std::vector<double>& v, bool low) {
  double e = low ? INFINITY : -INFINITY;
  for (double a : v) e = low ? std::fmin(e, a) : std::fmax(e, a);
  return e;
}

Problem ProblemOf(const Data& d) {
  Problem pb;
  pb.N = d.N(), pb.M = d.M(), pb.W = d.W, pb.q = d.q.data(), pb.x = d.x.data(), pb.y = d.y.data();
  pb.lo = INFINITY, pb.hi = -INFINITY;
  Bounds(pb.x, pb.N, &pb.lo, &pb.hi);
  Bounds(pb.y, pb.M, &pb.lo, &pb.hi);
  return pb;
}

// Failures gathered over a table: the count, and the first few in full.
class Findings {
 public:
  void Fail(const std::string& what) {
    if (++count_ <= 12) text_ << what << "\n";
  }
  int count() const { return count_; }
  std::string text() const { return text_.str(); }

  // Every target's error within tol and bound (when not 0) per unit of
  // its row's sum|q|, plus an absolute slack; a NaN is an error.
  void Within(const std::string& what, const std::vector<double>& got,
              const std::vector<double>& want, const Data& d, double tol, double bound,
              double slack = 0) {
    for (int r = 0; r < d.W; ++r) {
      const double weight = static_cast<double>(WeightOf(d, r, true));
      double worst = 0;
      std::int64_t at = -1;
      for (std::int64_t j = 0; j < d.M(); ++j) {
        const double w = want[j * d.W + r];
        if (std::isnan(w)) continue;  // not a target of the reference
        const double g = got[j * d.W + r];
        const double err = std::isnan(g) ? INFINITY : std::fabs(g - w);
        if (at < 0 || err > worst) worst = err, at = j;
      }
      if (at < 0) continue;
      const double allowed = tol * weight + slack;
      const bool over_tol = !(worst <= allowed);
      const bool over_bound = bound > 0 && !(worst <= bound * weight + slack);
      if (over_tol || over_bound) {
        std::ostringstream s;
        s.precision(17);
        s << what << ", row " << r << ": target " << at << " (y = " << d.y[at] << ") got "
          << got[at * d.W + r] << ", exact " << want[at * d.W + r] << ": error / (tol sum|q|) = "
          << worst / (tol * weight) << (over_bound ? ", over the bound " : ", bound ") << bound;
        Fail(s.str());
      }
    }
  }

 private:
  int count_ = 0;
  std::ostringstream text_;
};

Sums Engine(const Series& s, const Data& d, const EngineOptions& o, bool gauss) {
  Sums r;
  r.E.assign(d.M() * d.W, NAN), r.G.assign(d.M() * d.W, NAN);
  EngineSum(s, ProblemOf(d), r.E.data(), gauss ? r.G.data() : nullptr, o);
  return r;
}

Report SumOf(const Data& d, double tol, bool gauss, Method method, int threads, Sums* out) {
  Shape shape;
  shape.N = d.N(), shape.M = d.M(), shape.W = d.W;
  Options o;
  o.tol = tol, o.gauss = gauss, o.method = method, o.threads = threads;
  out->E.assign(d.M() * d.W, NAN), out->G.assign(d.M() * d.W, NAN);
  return Sum(shape, d.q.data(), d.x.data(), d.y.data(), o, out->E.data(), out->G.data());
}

std::vector<double> Uniform(std::int64_t count, double a, double b, std::mt19937_64& g) {
  std::uniform_real_distribution<double> u(a, b);
  std::vector<double> v(count);
  for (double& e : v) e = u(g);
  return v;
}

// The series' drives; the blocked one with blocks as narrow as it takes,
// so that blocks' edges fall among the points of small layouts too.
struct DriveCase {
  EngineOptions::Drive drive;
  int shift;
  const char* name;
};
const DriveCase kDrives[] = {
    {EngineOptions::kDense, 0, "dense"}, {EngineOptions::kSparse, 0, "sparse"}, {EngineOptions::kBlocked, 1, "blocked"}};

std::string Name(double tol, bool gauss) {
  std::ostringstream s;
  s << "tol " << tol << (gauss ? ", E and G" : ", E");
  return s.str();
}

// ---------------------------------------------------------------------------
// Points on the edges of the intervals.

// v moved by `ulps` units in the last place, up or down.
double Nudge(double v, int ulps) {
  for (; ulps > 0; --ulps) v = std::nextafter(v, INFINITY);
  for (; ulps < 0; ++ulps) v = std::nextafter(v, -INFINITY);
  return v;
}

// Which set holds the smallest and the largest point, and how far each
// sits off its grid line; the interior lines go to the sources, the
// targets or both.
struct Edges {
  bool lo_in_x;
  int lo_ulps;
  bool hi_in_x;
  int hi_ulps;
  int inner;  // 0: lines among the sources, 1: the targets, 2: both
};

std::vector<Edges> EdgeCases() {
  // Every end placement once with the other end in the same set and once
  // in the other, 12 in all.
  std::vector<Edges> c;
  const int ulps[] = {-1, 0, 1};
  int k = 0;
  for (bool lo_x : {true, false})
    for (int lu : ulps) {
      const int hu = ulps[(k + 1) % 3];
      c.push_back({lo_x, lu, lo_x, hu, k % 3});
      c.push_back({lo_x, lu, !lo_x, -hu, (k + 1) % 3});
      ++k;
    }
  return c;
}

// Points on [k0 w, k0 w + length] of the grid of width w: the extremes on
// or beside the lines k0 w and (when length is whole intervals) the last,
// the interior lines k w with 0 to 2 ulps either side, and points between.
Data EdgeData(double w, double k0, double length, const Edges& e, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  Data d;
  const double a = k0 * w, b = a + length;
  const int whole = static_cast<int>(std::floor(length / w));
  const double lo = Nudge(a, e.lo_ulps);
  const double hi = Nudge(b, e.hi_ulps);
  (e.lo_in_x ? d.x : d.y).push_back(lo);
  (e.hi_in_x ? d.x : d.y).push_back(hi);
  std::set<int> lines;
  for (int k : {1, 2, whole / 2, whole - 1, whole - 2})
    if (k >= 1 && k < whole) lines.insert(k);
  if (whole >= 1 && (k0 + whole) * w < b) lines.insert(whole);
  for (int k : lines) {
    const double v = (k0 + k) * w;
    for (int u = -2; u <= 2; ++u) {
      if (e.inner != 1) d.x.push_back(Nudge(v, u));
      if (e.inner != 0) d.y.push_back(Nudge(v, u));
    }
  }
  const double in_lo = a + 0.25 * std::fmin(w, length), in_hi = b - 0.25 * std::fmin(w, length);
  for (double v : Uniform(24, in_lo, in_hi, g)) d.x.push_back(v);
  for (double v : Uniform(20, in_lo, in_hi, g)) d.y.push_back(v);
  d.q = Uniform(d.N(), -1, 1, g);
  return d;
}

// A series the chooser picks, and the layout it picked it for.
struct Chosen {
  double tol;
  bool gauss;
  Layout layout;
  Series s;
};

const double kTols[] = {1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9,
                        1e-10, 1e-11, 1e-12, kSmallestTol};

// Every width the chooser takes for the tolerances across the range, E
// alone and with G, over layouts from a few points to a million on
// spreads from 1 to 1e6; each width (with and without G) once, from the
// widest layout that gives it.
std::vector<Chosen> Widths() {
  std::vector<Chosen> out;
  std::set<std::pair<double, bool>> seen;
  for (double spread : {1e6, 1e4, 1e3, 200.0, 10.0, 1.0})
    for (double count : {2e4, 1e6, 2e3, 50.0})
      for (bool gauss : {false, true})
        for (double tol : kTols) {
          Layout l;
          l.N = l.M = count, l.spread = spread, l.reach = spread;
          Series s;
          if (!ChooseSeries(tol, gauss, l, &s)) continue;
          if (seen.insert({s.w, gauss}).second) out.push_back({tol, gauss, l, s});
        }
  return out;
}

// Anchors of the data: at 0, across 0, below 0, and far out.
std::vector<double> Anchors(double w, int span) {
  return {0, -std::floor(span / 2.0), -3.0 * span, std::round(1e6 / w), std::round(-3e12 / w)};
}

TEST(GridEdges, SeriesOfEveryWidthOnBothDrivesAndKernels) {
  const std::vector<Chosen> widths = Widths();
  ASSERT_GE(widths.size(), 20u);
  const std::vector<Edges> edges = EdgeCases();
  Findings bad;
  std::set<double> tried;
  for (const Chosen& c : widths) {
    const double w = c.s.w;
    // Whole intervals when the layout's spread allows, so that both
    // extremes sit on lines; never more than the spread the series was
    // chosen for, which its bound covers.
    const int span = 24;
    const double length = span * w * (1 + 1e-9) < c.layout.spread ? span * w : c.layout.spread * 0.99;
    for (double k0 : Anchors(w, span)) {
      const double a = k0 * w;
      ASSERT_EQ(std::fma(k0, w, -a), 0.0) << "k0 w is exact";
      // The same choice for a layout that also reaches these points.
      Layout l = c.layout;
      l.reach = std::fmax(l.reach, std::fabs(a) + length + 1);
      Series s;
      ASSERT_TRUE(ChooseSeries(c.tol, c.gauss, l, &s));
      ASSERT_EQ(s.w, w) << Name(c.tol, c.gauss) << " at reach " << l.reach;
      tried.insert(w);
      for (std::size_t e = 0; e < edges.size(); ++e) {
        const Data d = EdgeData(w, k0, length, edges[e], 1000 * e + static_cast<std::uint64_t>(w * 64));
        const Layout dl = LayoutOf(d);
        ASSERT_LE(dl.spread, c.layout.spread);
        const Sums want = Reference(d);
        for (const kernels::Table* k : KernelSets())
          for (const DriveCase& dc : kDrives) {
            EngineOptions o;
            o.kernels = k, o.drive = dc.drive, o.block_shift = dc.shift;
            const Sums got = Engine(s, d, o, c.gauss);
            std::ostringstream what;
            what << "w " << w << " (" << Name(c.tol, c.gauss) << ", n " << s.n << ", p " << s.p
                 << "), k0 " << k0 << ", edges " << e << ", " << k->name
                 << (std::string(", ") + dc.name);
            bad.Within(what.str() + ": E", got.E, want.E, d, c.tol, s.bound.total);
            if (c.gauss) bad.Within(what.str() + ": G", got.G, want.G, d, c.tol, s.bound.total);
          }
      }
    }
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
  // Among them the widths without an exact reciprocal that points one ulp
  // below a line once sent to the wrong interval.
  for (double w : {0.96875, 2.25, 2.5, 1.5625}) EXPECT_EQ(tried.count(w), 1u) << w;
}

// Through Sum: the points laid on the lines of the width that the call
// itself picks (found by laying them, asking the plan, and laying again).
TEST(GridEdges, SumOnItsOwnGrid) {
  const std::vector<Edges> edges = EdgeCases();
  Findings bad;
  for (double tol : kTols)
    for (bool gauss : {false, true})
      for (int anchor = 0; anchor < 5; ++anchor)
        for (std::size_t e = anchor % 3; e < edges.size(); e += 3) {
          double w = 2.5;
          Data d;
          for (int round = 0; round < 4; ++round) {
            const double k0 = Anchors(w, 24)[anchor];
            d = EdgeData(w, k0, 24 * w, edges[e], 7 * e + anchor);
            Shape shape;
            shape.N = d.N(), shape.M = d.M(), shape.W = 1;
            Options o;
            o.tol = tol, o.gauss = gauss, o.method = Method::kSeries;
            const Choice plan = ChoiceOf(shape, d.q.data(), d.x.data(), d.y.data(), o);
            ASSERT_TRUE(plan.series_ok);
            if (plan.series.w == w) break;
            w = plan.series.w;
          }
          const Sums want = Reference(d);
          for (Method m : {Method::kSeries, Method::kAuto}) {
            Sums got;
            const Report rep = SumOf(d, tol, gauss, m, 1, &got);
            std::ostringstream what;
            what << Name(tol, gauss) << ", w " << w << ", anchor " << anchor << ", edges " << e
                 << ", " << MethodName(m) << " ran " << MethodName(rep.method);
            EXPECT_GT(rep.bound, 0) << what.str();
            bad.Within(what.str() + ": E", got.E, want.E, d, tol, rep.bound);
            if (gauss) bad.Within(what.str() + ": G", got.G, want.G, d, tol, rep.bound);
          }
        }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// Larger calls whose points sit one ulp below a line, on widths without an
// exact reciprocal: the dense drive once wrote past its tables here. The
// exact sums at a sample of targets, the extremes among them.
TEST(GridEdges, LargeCallsOneUlpBelowALine) {
  struct Case {
    const char* name;
    Data d;
    double tol;
  };
  std::vector<Case> cases;
  {
    std::mt19937_64 g(1);
    const int N = 20000;
    const double v = std::nextafter(-0.96875, -INFINITY);
    Data d;
    d.x = Uniform(N, v + 1e-3, v + 100 + 1e-3, g), d.y = Uniform(N, v + 1e-3, v + 100 + 1e-3, g);
    d.x[0] = v;
    d.q = Uniform(N, 0, 1, g);
    cases.push_back({"a source one ulp below -0.96875", d, 1e-11});
  }
  {
    std::mt19937_64 g(2);
    const int N = 20000;
    Data d;
    d.x = Uniform(N, 0, 1000, g), d.y = Uniform(N, 0, 1000, g);
    for (int k = 0; k < 3; ++k) d.x[k] = Nudge(1000, -k), d.y[k] = Nudge(1000, -1 - k);
    d.x[3] = 1000 - 2.5, d.y[3] = Nudge(1000 - 2.5, -1);
    d.q = Uniform(N, -1, 1, g);
    cases.push_back({"points a few ulps below 1000", d, 1e-10});
  }
  for (const Case& c : cases) {
    std::vector<std::int64_t> sample;
    for (std::int64_t j = 0; j < c.d.M(); j += c.d.M() / 60) sample.push_back(j);
    for (std::int64_t j = 0; j < 4; ++j) sample.push_back(j);
    const Sums want = Reference(c.d, sample);
    Findings bad;
    for (int threads : {1, 4})
      for (bool gauss : {false, true})
        for (Method m : {Method::kAuto, Method::kSeries}) {
          Sums got;
          const Report rep = SumOf(c.d, c.tol, gauss, m, threads, &got);
          std::ostringstream what;
          what << c.name << ", " << MethodName(m) << " ran " << MethodName(rep.method) << " on w "
               << rep.plan.series.w << ", threads " << threads << (gauss ? ", with G" : "");
          bad.Within(what.str() + ": E", got.E, want.E, c.d, c.tol, rep.bound);
          if (gauss) bad.Within(what.str() + ": G", got.G, want.G, c.d, c.tol, rep.bound);
        }
    // Both drives of the series the call picks, on both kernel sets.
    Series s;
    ASSERT_TRUE(ChooseSeries(c.tol, true, LayoutOf(c.d), &s));
    for (const kernels::Table* k : KernelSets())
      for (const DriveCase& dc : kDrives) {
        EngineOptions o;
        o.kernels = k, o.drive = dc.drive, o.block_shift = dc.shift, o.threads = 2;
        const Sums got = Engine(s, c.d, o, true);
        const std::string what = std::string(c.name) + ", w " + std::to_string(s.w) + ", " +
                                 k->name + (std::string(", ") + dc.name);
        bad.Within(what + ": E", got.E, want.E, c.d, c.tol, s.bound.total);
        bad.Within(what + ": G", got.G, want.G, c.d, c.tol, s.bound.total);
      }
    EXPECT_EQ(bad.count(), 0) << bad.text();
  }
}

// ---------------------------------------------------------------------------
// Rounding.

struct RoundingCase {
  const char* name;
  Data d;
  double slack = 0;  // absolute, for weights below the normal range
};

// Two rows: the weights, and the same times -3 (or as given).
Data Rows(Data d, int W, double second = -3) {
  if (W == 1) return d;
  std::vector<double> q(2 * d.N());
  for (std::int64_t i = 0; i < d.N(); ++i) q[2 * i] = d.q[i], q[2 * i + 1] = second * d.q[i];
  d.q = q, d.W = 2;
  return d;
}

std::vector<double> Linspace(double a, double b, int count) {
  std::vector<double> v(count);
  for (int k = 0; k < count; ++k) v[k] = count > 1 ? a + (b - a) * k / (count - 1) : a;
  return v;
}

std::vector<RoundingCase> RoundingCases() {
  std::mt19937_64 g(17);
  std::vector<RoundingCase> c;
  auto add = [&](const char* name, std::vector<double> q, std::vector<double> x,
                 std::vector<double> y, double slack = 0) {
    Data d;
    d.q = std::move(q), d.x = std::move(x), d.y = std::move(y);
    c.push_back({name, d, slack});
  };
  add("8000 sources at 0, q = 1/8000", std::vector<double>(8000, 1.0 / 8000),
      std::vector<double>(8000, 0.0), Linspace(-5, 5, 41));
  add("200000 sources in [0, 0.01], q = 0.1", std::vector<double>(200000, 0.1),
      Uniform(200000, 0, 0.01, g), Linspace(-3, 3, 13));
  add("1075 sources on [10, 20], tiny equal weights", std::vector<double>(1075, 1.5464555040093206e-08),
      Linspace(10, 20, 1075), {0.0});
  add("246 equal sources and weights", std::vector<double>(246, 0.23367833336315624),
      std::vector<double>(246, 1.6410181969453532), {0.0});
  {
    std::vector<double> y(20, 3.7);
    for (int k = 0; k < 10; ++k) y[k] = Nudge(3.7, k - 5);
    add("all points equal", std::vector<double>(5000, 1.0), std::vector<double>(5000, 3.7), y);
  }
  add("20000 sources on [0, 5]", Uniform(20000, 0, 1, g), Uniform(20000, 0, 5, g), Linspace(-3, 8, 45));
  add("weights of 1e300", std::vector<double>(1000, 1e300), Uniform(1000, 0, 10, g), Linspace(-2, 12, 29));
  add("weights of 1e-300", std::vector<double>(1000, 1e-300), Uniform(1000, 0, 10, g), Linspace(-2, 12, 29));
  // Below the normal range no result is finer than the subnormal step,
  // which is then the slack.
  add("subnormal weights", Uniform(1000, 1e-312, 1e-310, g), Uniform(1000, 0, 10, g),
      Linspace(-2, 12, 29), std::numeric_limits<double>::denorm_min());
  return c;
}

TEST(Rounding, EveryMethodAtTheSmallestTol) {
  const double tol = kSmallestTol;
  for (const RoundingCase& base : RoundingCases())
    for (int W : {1, 2}) {
      const Data d = Rows(base.d, W);
      const Sums want = Reference(d);
      Findings bad;
      for (int threads : {1, 4}) {
        for (Method m : {Method::kSeries, Method::kWindowed, Method::kDirect, Method::kAuto}) {
          Sums got;
          const Report rep = SumOf(d, tol, true, m, threads, &got);
          ASSERT_EQ(m == Method::kAuto || rep.method == m, true);
          std::ostringstream what;
          what << base.name << ", W " << W << ", " << MethodName(m) << " ran "
               << MethodName(rep.method) << ", threads " << threads;
          bad.Within(what.str() + ": E", got.E, want.E, d, tol, rep.bound, base.slack);
          bad.Within(what.str() + ": G", got.G, want.G, d, tol, rep.bound, base.slack);
        }
        // The engine itself on both drives, for weights that Sum hands it
        // as they are (far below 1 it scales them first).
        if (std::fabs(base.d.q[0]) < 0x1p-900) continue;
        Series s;
        ASSERT_TRUE(ChooseSeries(tol, true, LayoutOf(d), &s));
        for (const DriveCase& dc : kDrives) {
          EngineOptions o;
          o.threads = threads, o.drive = dc.drive, o.block_shift = dc.shift;
          const Sums got = Engine(s, d, o, true);
          std::ostringstream what;
          what << base.name << ", W " << W << ", series " << dc.name
               << ", threads " << threads;
          bad.Within(what.str() + ": E", got.E, want.E, d, tol, s.bound.total);
          bad.Within(what.str() + ": G", got.G, want.G, d, tol, s.bound.total);
        }
      }
      EXPECT_EQ(bad.count(), 0) << bad.text();
    }
}

// Weights near the top of the double range: finite sums within tol.
TEST(Rounding, WeightsNearTheTopOfTheRange) {
  std::mt19937_64 g(23);
  std::vector<RoundingCase> cases;
  {
    Data d;
    d.q = {1e308}, d.x = {0}, d.y = {3, 10};
    cases.push_back({"one weight of 1e308", d});
  }
  {
    Data d;
    d.q = std::vector<double>(100000, 1e303), d.x = Uniform(100000, 0, 10, g), d.y = {5, 9};
    cases.push_back({"1e5 weights of 1e303", d});
  }
  {
    Data d;
    d.q = {8e307, -8e307, 8e307}, d.x = {0, 0.5, 4}, d.y = {-1, 0.25, 3, 20};
    cases.push_back({"weights of 8e307 of both signs", d});
  }
  for (const RoundingCase& c : cases) {
    const Sums want = Reference(c.d);
    Findings bad;
    for (double tol : {1e-3, 1e-10, kSmallestTol})
      for (Method m : {Method::kSeries, Method::kWindowed, Method::kDirect, Method::kAuto}) {
        Sums got;
        const Report rep = SumOf(c.d, tol, true, m, 1, &got);
        std::ostringstream what;
        what << c.name << ", tol " << tol << ", " << MethodName(m) << " ran " << MethodName(rep.method);
        bad.Within(what.str() + ": E", got.E, want.E, c.d, tol, rep.bound);
        bad.Within(what.str() + ": G", got.G, want.G, c.d, tol, rep.bound);
      }
    EXPECT_EQ(bad.count(), 0) << bad.text();
  }
}

// With q >= 0 the exact E lies in [0, 2 sum q] and G in [0, sum q]: so must
// every result, to the bit, whatever tol; and within tol besides.
TEST(Rounding, NonNegativeWeightsStayInTheirRange) {
  std::mt19937_64 g(29);
  std::vector<Data> cases;
  {
    Data d;
    d.x = Uniform(3000, 0, 10, g), d.q = Uniform(3000, 0, 1, g);
    for (int i = 0; i < 3000; i += 7) d.q[i] = 0;
    d.y = Linspace(-15, 25, 81);
    cases.push_back(d);
  }
  {
    Data d;  // one source, targets where the Gaussian is near 5e-21
    d.x = {0}, d.q = {1};
    d.y = Linspace(-8, 8, 65);
    for (double z : {6.7, 6.8, 6.9}) d.y.push_back(z), d.y.push_back(-z);
    cases.push_back(d);
  }
  {
    Data d;  // many sources right of every target: E near 2 sum q
    d.x = Uniform(5000, 20, 21, g), d.q = Uniform(5000, 0.5, 1, g);
    d.y = Linspace(-10, 21, 63);
    cases.push_back(d);
  }
  Findings bad;
  for (std::size_t c = 0; c < cases.size(); ++c)
    for (int W : {1, 2}) {
      const Data d = Rows(cases[c], W, 0.25);
      const Sums want = Reference(d);
      std::vector<double> top(W);
      for (int r = 0; r < W; ++r) top[r] = static_cast<double>(WeightOf(d, r, false));
      for (double tol : {1e-3, 1e-8, kSmallestTol})
        for (int threads : {1, 4})
          for (Method m : {Method::kSeries, Method::kWindowed, Method::kDirect, Method::kAuto}) {
            Sums got;
            const Report rep = SumOf(d, tol, true, m, threads, &got);
            std::ostringstream what;
            what << "case " << c << ", W " << W << ", tol " << tol << ", " << MethodName(m)
                 << ", threads " << threads;
            bad.Within(what.str() + ": E", got.E, want.E, d, tol, rep.bound);
            bad.Within(what.str() + ": G", got.G, want.G, d, tol, rep.bound);
            for (std::int64_t j = 0; j < d.M(); ++j)
              for (int r = 0; r < W; ++r) {
                const double e = got.E[j * W + r], h = got.G[j * W + r];
                if (!(e >= 0 && e <= 2 * top[r]) || !(h >= 0 && h <= top[r])) {
                  std::ostringstream s;
                  s.precision(17);
                  s << what.str() << ", row " << r << ", y = " << d.y[j] << ": E " << e << ", G " << h
                    << ", sum q " << top[r];
                  bad.Fail(s.str());
                }
              }
          }
    }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// ---------------------------------------------------------------------------
// G alone (Options::erfc false): its own parameters and bounds, no E summed
// (E may be null), on every method, drive and kernel set, W > 1 rows and
// the threads.

struct GaussCase {
  const char* name;
  Data d;
  std::vector<std::int64_t> sample;  // the targets the reference is taken at
};

std::vector<GaussCase> GaussAloneCases() {
  std::mt19937_64 g(31);
  std::vector<GaussCase> c;
  auto add = [&](const char* name, Data d) {
    std::vector<std::int64_t> sample;
    const std::int64_t step = std::max<std::int64_t>(1, d.M() / 60);
    for (std::int64_t j = 0; j < d.M(); j += step) sample.push_back(j);
    sample.push_back(d.M() - 1);
    c.push_back({name, std::move(d), std::move(sample)});
  };
  {
    Data d;  // many points an interval, tables split among the threads
    d.x = Uniform(8000, 0, 40, g), d.y = Uniform(8000, -3, 43, g), d.q = Uniform(8000, -1, 1, g);
    add("8000 points on [0, 40], both signs", d);
  }
  {
    Data d;  // non-negative weights in three clusters, targets between and beyond
    std::normal_distribution<double> n(0, 0.4);
    for (int i = 0; i < 6000; ++i) d.x.push_back(10.0 * (i % 3) + n(g));
    d.q = Uniform(6000, 0, 1, g), d.y = Linspace(-5, 27, 257);
    add("three clusters, non-negative weights", d);
  }
  {
    Data d;  // a point or so an interval: the sparse drive and the windowed sum
    d.x = Uniform(3000, 0, 6000, g), d.y = Uniform(3000, 0, 6000, g), d.q = Uniform(3000, -1, 1, g);
    add("3000 points on [0, 6000]", d);
  }
  return c;
}

TEST(GaussAlone, EveryMethodRowsAndThreads) {
  for (const GaussCase& base : GaussAloneCases())
    for (int W : {1, 2}) {
      const Data d = Rows(base.d, W, -0.5);
      const Sums want = Reference(d, base.sample);
      Findings bad;
      for (double tol : {1e-5, 1e-10, kSmallestTol})
        for (int threads : {1, 4})
          for (Method m : {Method::kSeries, Method::kWindowed, Method::kDirect, Method::kAuto}) {
            if (m == Method::kDirect && tol != 1e-10) continue;  // its rounding does not follow tol
            Options o;
            o.tol = tol, o.gauss = true, o.erfc = false, o.method = m, o.threads = threads;
            std::vector<double> G(d.M() * W, NAN);
            const Info info = Sum(d.q.data(), W, d.x.data(), d.N(), d.y.data(), d.M(), o, nullptr, G.data());
            std::ostringstream what;
            what << base.name << ", W " << W << ", tol " << tol << ", " << MethodName(m) << " ran "
                 << MethodName(info.method) << ", threads " << threads;
            EXPECT_TRUE(info.bound > 0 && info.bound <= tol) << what.str() << ": bound " << info.bound;
            bad.Within(what.str() + ": G", G, want.G, d, tol, info.bound);
          }
      EXPECT_EQ(bad.count(), 0) << bad.text();
    }
}

// The engine itself with E null, on both drives and kernel sets, at the
// parameters chosen for G alone; and those parameters against the ones
// for E and G, which G alone never costs more than.
TEST(GaussAlone, EngineDrivesAndKernelsWithoutE) {
  Findings bad;
  for (const GaussCase& base : GaussAloneCases())
    for (int W : {1, 2}) {
      const Data d = Rows(base.d, W);
      const Sums want = Reference(d, base.sample);
      for (double tol : {1e-4, 1e-9, kSmallestTol}) {
        Series g, eg;
        ASSERT_TRUE(ChooseSeries(tol, true, LayoutOf(d), &g, false));
        ASSERT_TRUE(ChooseSeries(tol, true, LayoutOf(d), &eg));
        EXPECT_LE(g.work, eg.work) << base.name << ", tol " << tol;
        EXPECT_LE(g.bound.total, tol) << base.name << ", tol " << tol;
        for (const kernels::Table* k : KernelSets())
          for (const DriveCase& dc : kDrives)
            for (int threads : {1, 3}) {
              EngineOptions o;
              o.kernels = k, o.drive = dc.drive, o.block_shift = dc.shift, o.threads = threads;
              std::vector<double> G(d.M() * W, NAN);
              EngineSum(g, ProblemOf(d), nullptr, G.data(), o);
              std::ostringstream what;
              what << base.name << ", W " << W << ", tol " << tol << " (w " << g.w << ", n " << g.n << ", p "
                   << g.p << "), " << k->name << (std::string(", ") + dc.name)
                   << ", threads " << threads;
              bad.Within(what.str() + ": G", G, want.G, d, tol, g.bound.total);
            }
      }
    }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// A source just past a target's far cut, n w away: its Gaussian, which
// the series leaves out, is the whole error, and G alone's parameters must
// keep it within tol (E's reach alone would not).
TEST(GaussAlone, SourceJustPastTheFarCut) {
  Findings bad;
  for (double tol : {1e-4, 1e-7, 1e-9, kSmallestTol}) {
    Layout l;
    l.N = l.M = 1, l.spread = 50, l.reach = 50;
    Series g;
    ASSERT_TRUE(ChooseSeries(tol, true, l, &g, false));
    Data d;
    d.y = {2 * g.w - 1e-6 * g.w}, d.x = {(2 + g.n) * g.w + 1e-6 * g.w}, d.q = {1};
    ASSERT_LE(d.x[0] - d.y[0], l.spread);
    const Sums want = Reference(d);
    for (const kernels::Table* k : KernelSets())
      for (const DriveCase& dc : kDrives) {
        EngineOptions o;
        o.kernels = k, o.drive = dc.drive, o.block_shift = dc.shift;
        std::vector<double> G(1, NAN);
        EngineSum(g, ProblemOf(d), nullptr, G.data(), o);
        std::ostringstream what;
        what << "tol " << tol << " (w " << g.w << ", n " << g.n << "), " << k->name
             << (std::string(", ") + dc.name);
        bad.Within(what.str(), G, want.G, d, tol, g.bound.total);
        EXPECT_GE(std::fabs(G[0] - want.G[0]), 0.5 * want.G[0]) << what.str() << ": the pair is in the far field";
      }
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// The sparse drive with heavy intervals (moments) and light ones (their near
// pairs exact) in one call: a bulk of hundreds of sources in a few
// intervals, lone sources and targets in the tails, some of them on the
// lines of the grid and one ulp either side, some just inside and just
// outside the reach n w of the bulk's edges.

struct MixedCase {
  const char* name;
  double weight;  // the bulk's weights' scale; the tails' are of 1
  double tail;    // how far the tails reach beyond the bulk, in intervals
  int W;
};

Data MixedData(const Series& s, const MixedCase& c, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  Data d;
  const double w = s.w, k0 = 7;
  const double a = k0 * w, b = a + 3 * w;  // the bulk: 3 intervals
  for (double v : Uniform(600, a, b, g)) d.x.push_back(v);
  for (double v : Uniform(300, a, b, g)) d.y.push_back(v);
  // Lone points on lines and beside them, and at the reach of the bulk.
  std::uniform_real_distribution<double> u(-c.tail, c.tail);
  for (int k = 0; k < 40; ++k) {
    const double line = std::round(k0 + u(g)) * w;
    const int ulps = k % 3 - 1;
    (k % 2 ? d.x : d.y).push_back(Nudge(line, ulps));
  }
  for (double edge : {a - s.n * w, b + s.n * w, a - (s.n + 1) * w, b + (s.n + 1) * w})
    for (int ulps : {-1, 0, 1}) d.x.push_back(Nudge(edge, ulps)), d.y.push_back(Nudge(edge, -ulps));
  for (double v : Uniform(60, a - c.tail * w, b + c.tail * w, g)) d.x.push_back(v);
  for (double v : Uniform(60, a - c.tail * w, b + c.tail * w, g)) d.y.push_back(v);
  d.W = c.W;
  d.q.resize(d.N() * c.W);
  std::uniform_real_distribution<double> q(-1, 1);
  for (std::int64_t i = 0; i < d.N(); ++i)
    for (int r = 0; r < c.W; ++r) {
      const bool bulk = d.x[i] >= a && d.x[i] < b;
      // The second row all of one sign, the third with a weight alone far above the rest.
      double v = r == 1 ? std::fabs(q(g)) : q(g);
      if (bulk) v *= c.weight;
      if (r == 2 && i == 5) v = 1e12;
      d.q[i * c.W + r] = v;
    }
  return d;
}

// Bulks of weights of several scales, with tails near and far, for the
// sparse drive and the mixed sum alike.
std::vector<MixedCase> MixedCases() {
  return {
      {"bulk and near tails", 1, 30, 1},
      {"bulk and far tails, 3 rows", 1, 3000, 3},
      {"bulk of tiny weights", 1e-9, 200, 1},
      {"bulk of huge weights, 3 rows", 1e9, 200, 3},
  };
}

TEST(SparseDrive, HeavyAndLightIntervalsInOneCall) {
  const std::vector<MixedCase> cases = MixedCases();
  Findings bad;
  for (double tol : {1e-4, 1e-10, kSmallestTol})
    for (bool gauss : {false, true})
      for (const MixedCase& c : cases) {
        Layout l;
        l.N = l.M = 1e6, l.W = c.W, l.spread = 4e4, l.reach = 4e4;
        Series s;
        ASSERT_TRUE(ChooseSeries(tol, gauss, l, &s));
        const Data d = MixedData(s, c, static_cast<std::uint64_t>(-std::log10(tol)) * 10 + gauss);
        ASSERT_LE(LayoutOf(d).spread, l.spread);
        const Sums want = Reference(d);
        const double bound = s.bound.total + kSparseRounding;
        for (const kernels::Table* k : KernelSets())
          for (int threads : {1, 3, 8}) {
            EngineOptions o;
            o.kernels = k, o.drive = EngineOptions::kSparse, o.threads = threads;
            const Sums got = Engine(s, d, o, gauss);
            std::ostringstream what;
            what << c.name << ", " << Name(tol, gauss) << ", n " << s.n << ", p " << s.p << ", " << k->name
                 << ", threads " << threads;
            bad.Within(what.str() + ": E", got.E, want.E, d, tol, bound);
            if (gauss) bad.Within(what.str() + ": G", got.G, want.G, d, tol, bound);
          }
        // Through Sum, whatever it chooses: what it reports bounds the error.
        for (int threads : {1, 4}) {
          Sums got;
          const Report rep = SumOf(d, tol, gauss, Method::kAuto, threads, &got);
          EXPECT_LE(rep.bound, tol);
          std::ostringstream what;
          what << c.name << ", " << Name(tol, gauss) << ", Sum ran " << MethodName(rep.method) << ", threads "
               << threads;
          bad.Within(what.str() + ": E", got.E, want.E, d, tol, rep.bound);
          if (gauss) bad.Within(what.str() + ": G", got.G, want.G, d, tol, rep.bound);
        }
      }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// A few points beyond the reach of every grid of the series (its centres
// exact): alone they once left the whole call to the direct sum, N M
// pairs (2e5 points with one source at 1e18: 90 s). Summed apart, exactly,
// beside the series for the others: far sources and far targets of either
// sign, and a far point next to another, at every far target and a sample.
TEST(FarPoints, FewBeyondEveryGridTakeTheirPairsExactly) {
  std::mt19937_64 g(43);
  Findings bad;
  const int N = 6000, M = 5000;
  for (int W : {1, 2})
    for (int layout = 0; layout < 3; ++layout) {
      Data d;
      d.W = W;
      d.x = Uniform(N, -20, 20, g), d.y = Uniform(M, -20, 20, g), d.q = Uniform(N * W, -1, 1, g);
      std::vector<std::int64_t> sample;
      for (std::int64_t j = 0; j < M; j += 97) sample.push_back(j);
      // 0: one far source; 1: far sources and targets both sides, two of
      // them within the cut of each other; 2: far targets only.
      if (layout != 2) d.x[7] = 1e18;
      if (layout == 1) d.x[8] = -3e300, d.x[9] = 2e17, d.x[10] = 2e17 + 2.0;
      if (layout != 0) {
        d.y[3] = 2e17 + 1.0, d.y[4] = -1e300, d.y[5] = 5e299;
        for (std::int64_t j : {3, 4, 5}) sample.push_back(j);
      }
      const Sums want = Reference(d, sample);
      for (double tol : {1e-4, 1e-10})
        for (int threads : {1, 3})
          for (int kind = 0; kind < 2; ++kind) {  // E and G, then G alone
            Shape shape;
            shape.N = N, shape.M = M, shape.W = W;
            Options o;
            o.tol = tol, o.threads = threads, o.gauss = true, o.erfc = kind == 0;
            Sums got;
            got.E.assign(M * W, NAN), got.G.assign(M * W, NAN);
            const Report rep =
                Sum(shape, d.q.data(), d.x.data(), d.y.data(), o, kind == 0 ? got.E.data() : nullptr, got.G.data());
            std::ostringstream what;
            what << "layout " << layout << ", W " << W << ", tol " << tol << ", threads " << threads
                 << (kind == 0 ? ", E and G" : ", G alone") << ", ran " << MethodName(rep.method);
            EXPECT_NE(rep.method, Method::kDirect) << what.str();
            EXPECT_LE(rep.bound, tol) << what.str();
            if (kind == 0) bad.Within(what.str() + ": E", got.E, want.E, d, tol, rep.bound);
            bad.Within(what.str() + ": G", got.G, want.G, d, tol, rep.bound);
          }
      // A plan of the same points, executed.
      Options o;
      o.tol = 1e-10, o.gauss = true;
      const Plan plan(d.x.data(), N, d.y.data(), M, o, W);
      Sums got;
      got.E.assign(M * W, NAN), got.G.assign(M * W, NAN);
      const Info info = plan.Execute(d.q.data(), W, got.E.data(), got.G.data());
      const std::string what = "plan, layout " + std::to_string(layout) + ", W " + std::to_string(W);
      EXPECT_NE(info.method, Method::kDirect) << what;
      bad.Within(what + ": E", got.E, want.E, d, 1e-10, info.bound);
      bad.Within(what + ": G", got.G, want.G, d, 1e-10, info.bound);
    }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// The windowed sum with its targets walked in their own order, writing its
// results or adding them to what E and G hold, or walked in an order of
// the caller's (by cell) with their places given: sparse points beside a
// crowd whose targets each have more pairs than a block (summed on their
// own), on 1 and 3 threads, W 1 and 2.
TEST(WindowedSum, TargetsInTheirOwnOrderWriteOrAdd) {
  std::mt19937_64 g(59);
  for (int W : {1, 2}) {
    Data d;
    d.W = W;
    d.x = Uniform(3000, 0, 3000, g), d.y = Uniform(2000, 0, 3000, g), d.q = Uniform(3000 * W, -1, 1, g);
    for (int i = 0; i < 500; ++i) d.x[5 * i] = 1000 + 3.0 * i / 500;
    for (int j = 0; j < 300; ++j) d.y[5 * j] = 1000.5 + 2.0 * j / 300;
    const Sums want = Reference(d);
    const double tol = 1e-10, cut = WindowCut((tol - kExactRounding) / 2, true);
    const double bound = std::erfc(cut) + kExactRounding;
    Findings bad;
    for (int threads : {1, 3})
      for (int mode = 0; mode < 4; ++mode) {  // sorted; in their own order; adding; by cell, adding at places
        PairOptions o;
        o.threads = threads, o.sort_targets = mode == 0, o.add = mode >= 2;
        Sums got;
        got.E.assign(d.M() * W, mode >= 2 ? 0.25 : NAN), got.G.assign(d.M() * W, mode >= 2 ? -0.5 : NAN);
        Problem pb = ProblemOf(d);
        std::vector<double> ys(d.M());
        std::vector<std::uint32_t> places(d.M()), js(d.M());
        if (mode == 3) {
          for (std::size_t j = 0; j < places.size(); ++j) places[j] = static_cast<std::uint32_t>(j);
          const WindowGrid grid(pb.lo, pb.hi, cut, static_cast<double>(pb.N + pb.M));
          ByCell(grid, pb.y, places.data(), pb.M, ys.data(), js.data());
          pb.y = ys.data(), o.places = js.data();
        }
        WindowedSum(pb, cut, got.E.data(), got.G.data(), o);
        if (mode >= 2)
          for (std::size_t k = 0; k < got.E.size(); ++k) got.E[k] -= 0.25, got.G[k] += 0.5;
        const std::string what = "W " + std::to_string(W) + ", threads " + std::to_string(threads) +
                                 ", mode " + std::to_string(mode);
        bad.Within(what + ": E", got.E, want.E, d, tol, bound, 1e-13);
        bad.Within(what + ": G", got.G, want.G, d, tol, bound, 1e-13);
      }
    EXPECT_EQ(bad.count(), 0) << bad.text();
  }
}

// The dense drive's parts mark the intervals that hold their sources, and
// a part may take several pieces of them: the only sources near a few
// targets, all in the first piece, were once forgotten when a later piece
// of the same part began, and those targets took the weights alone.
TEST(DenseDrive, SourcesOfEveryPieceOfAPartStayMarked) {
  std::mt19937_64 g(53);
  Data d;
  d.x = Uniform(200000, 0, 100, g), d.y = Uniform(2000, 0, 100, g), d.q = Uniform(200000, -1, 1, g);
  for (int i = 0; i < 100; ++i) d.x[i] = -50 + 5.0 * i / 100;
  std::vector<std::int64_t> sample;
  for (std::int64_t j = 0; j < 20; ++j) d.y[j] = -49 + 0.1 * j, sample.push_back(j);
  for (std::int64_t j = 20; j < 2000; j += 199) sample.push_back(j);
  const Sums want = Reference(d, sample);
  Findings bad;
  for (int threads : {1, 2, 3, 8}) {
    Sums got;
    const Report r = SumOf(d, 1e-10, true, Method::kSeries, threads, &got);
    const std::string what = "threads " + std::to_string(threads) + ", ran " + MethodName(r.method);
    bad.Within(what + ": E", got.E, want.E, d, 1e-10, r.bound);
    bad.Within(what + ": G", got.G, want.G, d, 1e-10, r.bound);
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// A bulk beside long tails is summed apart: the bulk's sources by the
// series at the targets within cut of it, the tails' by the windowed sum.
// Layouts whose choice takes it, with points on and one ulp off the
// bulk's edges and the targets' edges (at places the choice's sample
// skips, so that the choice stays as it was), and tails that hide a crowd
// from the sample, so that their pairs outrun it and the call is chosen
// again.
TEST(BulkApart, BulkAndTailsWithinTheirBound) {
  std::mt19937_64 g(47);
  std::normal_distribution<double> z(0, 1);
  std::uniform_real_distribution<double> u(0, 1);
  const int N = 100000, M = 100000;
  // Places the bulk's sample skips: it takes every 196th (N / 512, rounded up).
  auto skipped = [](std::int64_t i) { return i % 196 != 0; };
  struct Case {
    const char* name;
    double (*point)(std::mt19937_64&, std::normal_distribution<double>&, std::uniform_real_distribution<double>&);
    bool hidden_crowd;
  };
  const Case cases[] = {
      {"99% normal, 1% over 2e6", [](std::mt19937_64& r, std::normal_distribution<double>& z,
                                     std::uniform_real_distribution<double>& u) {
         return r() % 100 ? 10 * z(r) : 2e6 * u(r) - 1e6;
       }, false},
      {"Cauchy", [](std::mt19937_64& r, std::normal_distribution<double>&, std::uniform_real_distribution<double>& u) {
         return 10 * std::tan(3.14159265358979 * (u(r) - 0.5));
       }, false},
      {"a one-sided tail", [](std::mt19937_64& r, std::normal_distribution<double>& z,
                              std::uniform_real_distribution<double>& u) {
         return r() % 50 ? 10 * z(r) : 50 - 1e4 * std::log(1 - u(r));
       }, false},
      {"a crowd hidden in the tails", [](std::mt19937_64& r, std::normal_distribution<double>& z,
                                         std::uniform_real_distribution<double>& u) {
         return r() % 100 ? 10 * z(r) : 2e6 * u(r) - 1e6;
       }, true},
  };
  Findings bad;
  for (const Case& c : cases)
    for (int W : {1, 2}) {
      Data d;
      d.W = W;
      d.x.resize(N), d.y.resize(M);
      for (double& v : d.x) v = c.point(g, z, u);
      for (double& v : d.y) v = c.point(g, z, u);
      d.q = Uniform(N * W, -1, 1, g);
      Shape shape;
      shape.N = N, shape.M = M, shape.W = W;
      Options o;
      o.tol = 1e-10, o.gauss = true, o.threads = 1;
      const Choice plan = ChoiceOf(shape, d.q.data(), d.x.data(), d.y.data(), o);
      // Each layout takes it with one row; with more, or on the portable
      // kernels, whose series costs several times as much, the choice may
      // leave the bulk with the others.
      if (!plan.bulk_ok) {
        EXPECT_TRUE(W > 1 || &kernels::Best() == &kernels::Generic()) << c.name << ": not taken";
        continue;
      }
      const double lo = plan.bulk.lo, hi = plan.bulk.hi, cut = plan.cut;
      std::vector<std::int64_t> sample;
      for (std::int64_t j = 1; j < M; j += 2503) sample.push_back(j);
      // Sources on and one ulp beside the bulk's edges; targets on and one
      // ulp beside the edges of the bulk's reach, and at the bulk's edges.
      const double xs[] = {lo, hi, std::nextafter(lo, -INFINITY), std::nextafter(hi, INFINITY),
                           std::nextafter(lo, INFINITY), std::nextafter(hi, -INFINITY)};
      const double ys[] = {lo - cut, hi + cut, std::nextafter(lo - cut, -INFINITY),
                           std::nextafter(hi + cut, INFINITY), std::nextafter(lo - cut, INFINITY),
                           std::nextafter(hi + cut, -INFINITY), lo, hi};
      std::int64_t at = 5;
      for (double v : xs) {
        while (!skipped(at)) ++at;
        d.x[at++] = v;
      }
      at = 7;
      for (double v : ys) {
        while (!skipped(at)) ++at;
        sample.push_back(at), d.y[at++] = v;
      }
      if (c.hidden_crowd) {
        // 2000 sources and targets within 3 of 4e5, none where the
        // sample looks.
        for (std::int64_t i = 100, k = 0; k < 2000; ++i)
          if (skipped(i)) d.x[i] = 4e5 + 3 * u(g), d.y[i] = 4e5 + 3 * u(g), ++k;
        for (std::int64_t j = 101; j < 3000; j += 97)
          if (skipped(j)) sample.push_back(j);
      }
      const Choice again = ChoiceOf(shape, d.q.data(), d.x.data(), d.y.data(), o);
      ASSERT_TRUE(again.bulk_ok && again.bulk.lo == lo && again.bulk.hi == hi) << c.name;
      const Sums want = Reference(d, sample);
      int taken = 0;
      for (double tol : {1e-4, 1e-10})
        for (int threads : {1, 3})
          for (int kind = 0; kind < 3; ++kind) {  // E alone, E and G, G alone
            o.tol = tol, o.threads = threads, o.gauss = kind > 0, o.erfc = kind < 2;
            Sums got;
            got.E.assign(M * W, NAN), got.G.assign(M * W, NAN);
            const Report rep = Sum(shape, d.q.data(), d.x.data(), d.y.data(), o, kind < 2 ? got.E.data() : nullptr,
                                   kind > 0 ? got.G.data() : nullptr);
            std::ostringstream what;
            what << c.name << ", W " << W << ", tol " << tol << ", threads " << threads << ", kind " << kind
                 << ", ran " << MethodName(rep.method);
            // Where the choice takes the bulk apart, it ran, unless the
            // crowd sent the call back to be chosen again.
            if (ChoiceOf(shape, d.q.data(), d.x.data(), d.y.data(), o).bulk_ok) {
              ++taken;
              EXPECT_EQ(rep.plan.bulk_ok, !c.hidden_crowd) << what.str();
              if (!c.hidden_crowd) {
                EXPECT_EQ(rep.method, Method::kMixed) << what.str();
              }
            }
            EXPECT_LE(rep.bound, tol) << what.str();
            if (kind < 2) bad.Within(what.str() + ": E", got.E, want.E, d, tol, rep.bound);
            if (kind > 0) bad.Within(what.str() + ": G", got.G, want.G, d, tol, rep.bound);
          }
      EXPECT_GE(taken, 1) << c.name << ", W " << W;
    }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// Half the points on [0, 50], half over [0, 1e6], weights in [-1, 1]: a
// bulk the choice takes apart from 1e5 points.
Data HalfInABulk(int N, int M, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Data d;
  d.x.resize(N), d.y.resize(M);
  for (double& v : d.x) v = g() & 1 ? 50 * u(g) : 1e6 * u(g);
  for (double& v : d.y) v = g() & 1 ? 50 * u(g) : 1e6 * u(g);
  d.q = Uniform(N, -1, 1, g);
  return d;
}

// Weights so small that their products would fall below the normal range
// (2^-1000 here: the weights themselves exact) are scaled before any sum,
// by the bulk apart as by the call (it had left them to the call's other
// methods, pair by pair where the series cannot take the points). The
// results are those of the weights before scaling, scaled back, to within
// the two calls' bounds.
TEST(BulkApart, ScalesWeightsTheCallWouldScale) {
  const int N = 100000, M = 100000;
  const Data d = HalfInABulk(N, M, 67);
  const Shape shape = ShapeOf(d);
  Options o;
  o.tol = 1e-10, o.threads = 1;
  std::vector<double> E(M), tiny(M);  // of q, and of q 2^-1000
  const Report plain = Sum(shape, d.q.data(), d.x.data(), d.y.data(), o, E.data(), nullptr);
  if (!plain.plan.bulk_ok) GTEST_SKIP() << "the bulk apart not taken here";
  std::vector<double> q(N);
  double mass = 0;
  for (int i = 0; i < N; ++i) q[i] = std::ldexp(d.q[i], -1000), mass += std::fabs(d.q[i]);
  const Report scaled = Sum(shape, q.data(), d.x.data(), d.y.data(), o, tiny.data(), nullptr);
  EXPECT_TRUE(scaled.plan.bulk_ok);
  const double allowed = std::ldexp((plain.bound + scaled.bound) * mass, -1000);
  int bad = 0;
  for (int j = 0; j < M; ++j) bad += !(std::fabs(tiny[j] - std::ldexp(E[j], -1000)) <= allowed);
  EXPECT_EQ(bad, 0) << "of " << M << " targets";
}

// Tails whose tables outgrow the caches: the targets beyond the bulk are
// walked by cell, each result sent to its place, beside the bulk's own
// targets in their order.
TEST(BulkApart, TargetsBeyondTheBulkByCell) {
  const int N = 200000, M = 200000;
  const Data d = HalfInABulk(N, M, 61);
  const Shape shape = ShapeOf(d);
  Options o;
  o.tol = 1e-10, o.gauss = true, o.threads = 1;
  const Choice plan = ChoiceOf(shape, d.q.data(), d.x.data(), d.y.data(), o);
  if (&kernels::Best() == &kernels::Generic() && !plan.bulk_ok) GTEST_SKIP() << "not taken on these kernels";
  ASSERT_TRUE(plan.bulk_ok && plan.bulk_sort);
  std::vector<std::int64_t> sample;
  for (std::int64_t j = 3; j < M; j += 1999) sample.push_back(j);
  const Sums want = Reference(d, sample);
  Findings bad;
  for (int threads : {1, 3}) {
    o.threads = threads;
    Sums got;
    got.E.assign(M, NAN), got.G.assign(M, NAN);
    const Report rep = Sum(shape, d.q.data(), d.x.data(), d.y.data(), o, got.E.data(), got.G.data());
    const std::string what = "threads " + std::to_string(threads) + ", ran " + MethodName(rep.method);
    EXPECT_TRUE(rep.plan.bulk_ok && rep.plan.bulk_sort) << what;
    bad.Within(what + ": E", got.E, want.E, d, o.tol, rep.bound);
    bad.Within(what + ": G", got.G, want.G, d, o.tol, rep.bound);
  }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// The mixed sum forced on small calls, where its groups' series must hold
// for the targets in their reach, beyond the groups' own extent: with the
// Gaussian's narrower intervals such a target once aliased (errors of
// order sum|q|).
TEST(MixedSum, ForcedOnSmallCallsWithTheGaussian) {
  std::mt19937_64 g(41);
  Findings bad;
  for (const int N : {1, 2, 100})
    for (const int M : {1, 200})
      for (double tol : {1e-4, 1e-10}) {
        Data d;
        d.x = Uniform(N, 0, 10, g), d.y = Uniform(M, 0, 10, g), d.q = Uniform(N, -1, 1, g);
        const Sums want = Reference(d);
        for (int threads : {1, 3}) {
          Sums got;
          const Report r = SumOf(d, tol, true, Method::kMixed, threads, &got);
          std::ostringstream what;
          what << "N " << N << ", M " << M << ", " << Name(tol, true) << ", ran " << MethodName(r.method)
               << ", threads " << threads;
          bad.Within(what.str() + ": E", got.E, want.E, d, tol, r.bound);
          bad.Within(what.str() + ": G", got.G, want.G, d, tol, r.bound);
        }
      }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// The mixed sum on the same layouts, and on points sparse everywhere and
// in clusters, with its cells' edges: sources on and one ulp either side
// of the cut from the bulk, and a bulk split by gaps near the width that
// joins two groups.
TEST(MixedSum, SeriesWhereSourcesCrowdExactElsewhere) {
  const std::vector<MixedCase> cases = MixedCases();
  Findings bad;
  for (double tol : {1e-4, 1e-10, kSmallestTol})
    for (bool gauss : {false, true}) {
      Layout l;
      l.N = l.M = 1e6, l.W = 3, l.spread = 4e4, l.reach = 4e4;
      Series s;
      ASSERT_TRUE(ChooseSeries(tol - kMixedRounding, gauss, l, &s));
      const double cut = WindowCut((tol - kExactRounding) / 2, gauss);
      const double window = std::fmax(std::erfc(cut), gauss ? std::exp(-cut * cut) : 0.0) + kExactRounding;
      const double bound = std::fmax(s.bound.total, window) + kMixedRounding;
      ASSERT_LE(bound, tol);
      std::vector<Data> data;
      for (const MixedCase& c : cases) data.push_back(MixedData(s, c, static_cast<std::uint64_t>(-std::log10(tol)) + 7));
      std::mt19937_64 g(5);
      {
        // Two bulks a few cells apart, sources at the cut from their edges.
        Data d = MixedData(s, cases[0], 3);
        const double edge = Extreme(d.x, false);
        for (double gap : {2 * cut, 5 * cut, 9 * cut, 20 * cut})
          for (double v : Uniform(200, edge + gap, edge + gap + 2, g)) d.x.push_back(v), d.q.push_back(1);
        for (int ulps : {-1, 0, 1}) d.y.push_back(Nudge(edge + cut, ulps)), d.x.push_back(Nudge(edge - cut, ulps)), d.q.push_back(-2);
        data.push_back(d);
      }
      {
        Data d;  // sparse everywhere
        d.x = Uniform(300, -1e4, 1e4, g), d.y = Uniform(300, -1e4, 1e4, g), d.q = Uniform(300, -1, 1, g);
        data.push_back(d);
      }
      for (const Data& d : data) {
        const Sums want = Reference(d);
        for (const kernels::Table* k : KernelSets())
          for (int threads : {1, 3}) {
            PairOptions o;
            o.kernels = k, o.threads = threads;
            Sums got;
            got.E.assign(d.M() * d.W, NAN), got.G.assign(d.M() * d.W, NAN);
            MixedSum(s, cut, ProblemOf(d), got.E.data(), gauss ? got.G.data() : nullptr, o);
            std::ostringstream what;
            what << "N " << d.N() << ", W " << d.W << ", " << Name(tol, gauss) << ", " << k->name << ", threads "
                 << threads;
            bad.Within(what.str() + ": E", got.E, want.E, d, tol, bound);
            if (gauss) bad.Within(what.str() + ": G", got.G, want.G, d, tol, bound);
          }
        // Through Sum, forced: it runs what it says, within what it reports.
        Sums got;
        const Report rep = SumOf(d, tol, gauss, Method::kMixed, 2, &got);
        EXPECT_EQ(rep.method, Method::kMixed);
        EXPECT_LE(rep.bound, tol);
        std::ostringstream what;
        what << "N " << d.N() << ", W " << d.W << ", " << Name(tol, gauss) << ", Sum forced mixed";
        bad.Within(what.str() + ": E", got.E, want.E, d, tol, rep.bound);
        if (gauss) bad.Within(what.str() + ": G", got.G, want.G, d, tol, rep.bound);
      }
    }
  EXPECT_EQ(bad.count(), 0) << bad.text();
}

// ---------------------------------------------------------------------------
// The whole of this file runs once more with ERFCSUM_SCRATCH=nan (see
// tests/CMakeLists.txt), where working memory must come full of NaN and
// none be kept: a sum that reads a value before writing it then shows.

TEST(Scratch, NanSwitchFillsAndKeepsNothing) {
  const char* v = std::getenv("ERFCSUM_SCRATCH");
  if (!v || std::string(v) != "nan") GTEST_SKIP() << "ERFCSUM_SCRATCH is not nan";
  for (std::size_t count : {std::size_t{3}, std::size_t{1} << 20}) {
    Buffer<double> b(count);
    for (std::size_t k = 0; k < count; ++k) ASSERT_TRUE(std::isnan(b[k])) << count << " " << k;
    for (std::size_t k = 0; k < count; ++k) b[k] = 1;
  }
  EXPECT_EQ(scratch::Kept(), 0u);
  Buffer<double> again(std::size_t{1} << 20);
  EXPECT_TRUE(std::isnan(again[0]) && std::isnan(again[(std::size_t{1} << 20) - 1]));
}

}  // namespace
}  // namespace erfcsum
