// The engine behind erfcsum_tol against sums in long double, against the
// same approximation summed pair by pair, and against the pinned evaluator.
#include "exec/series.h"
#include "api/extremes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "erfc_sum_evaluator.h"
#include "grid/grid.h"
#include "exec/exact.h"
#include "util/radix.h"
#include "util/scratch.h"
#include "util/stream.h"
#include "util/sum2.h"
#include "choice/choice.h"
#include "choice/parameters.h"
#include "api/call.h"
#include "fixtures.h"

namespace erfcsum {
namespace {

using ref::Data;
using ref::LayoutOf;
using ref::Sums;

// The exact sums, far more accurately than the engine: long double.
Sums Direct(const Data& d) {
  Sums s;
  s.E.assign(d.M() * d.W, 0.0), s.G.assign(d.M() * d.W, 0.0);
  for (std::int64_t j = 0; j < d.M(); ++j) {
    for (int r = 0; r < d.W; ++r) {
      long double e = 0, g = 0;
      for (std::int64_t i = 0; i < d.N(); ++i) {
        const long double z = static_cast<long double>(d.y[j]) - d.x[i];
        e += d.q[i * d.W + r] * erfcl(z);
        g += d.q[i * d.W + r] * expl(-z * z);
      }
      s.E[j * d.W + r] = static_cast<double>(e), s.G[j * d.W + r] = static_cast<double>(g);
    }
  }
  return s;
}

Sums Engine(const Series& s, const Data& d, EngineOptions o = EngineOptions()) {
  Sums r;
  r.E.assign(d.M() * d.W, NAN), r.G.assign(d.M() * d.W, NAN);
  Problem pb;
  pb.N = d.N(), pb.M = d.M(), pb.W = d.W, pb.q = d.q.data(), pb.x = d.x.data(), pb.y = d.y.data();
  EngineSum(s, pb, r.E.data(), r.G.data(), o);
  return r;
}

// Largest error of row r over all targets, per unit of that row's sum(abs(q)).
double Error(const std::vector<double>& got, const std::vector<double>& want, const Data& d, int r) {
  double weight = 0, worst = 0;
  for (std::int64_t i = 0; i < d.N(); ++i) weight += std::fabs(d.q[i * d.W + r]);
  for (std::int64_t j = 0; j < d.M(); ++j)
    worst = std::fmax(worst, std::fabs(got[j * d.W + r] - want[j * d.W + r]));
  return weight > 0 ? worst / weight : worst;
}

std::vector<double> Uniform(int count, double a, double b, std::mt19937_64& g) {
  std::uniform_real_distribution<double> u(a, b);
  std::vector<double> v(count);
  for (double& e : v) e = u(g);
  return v;
}

// Points bunched in a few narrow clusters.
std::vector<double> Clusters(int count, int clusters, double span, double width, std::mt19937_64& g) {
  const std::vector<double> at = Uniform(clusters, 0, span, g);
  std::vector<double> v = Uniform(count, 0, width, g);
  for (int i = 0; i < count; ++i) v[i] += at[i % clusters];
  return v;
}

struct LayoutCase {
  const char* name;
  Data data;
};

std::vector<LayoutCase> Layouts() {
  std::mt19937_64 g(20261222);
  std::vector<LayoutCase> cases;
  auto add = [&](const char* name, std::vector<double> x, std::vector<double> y, int W = 1,
                 double q_lo = -1, double q_hi = 1) {
    Data d;
    d.x = std::move(x), d.y = std::move(y), d.W = W;
    d.q = Uniform(static_cast<int>(d.x.size()) * W, q_lo, q_hi, g);
    cases.push_back({name, std::move(d)});
  };
  add("uniform dense", Uniform(600, 0, 100, g), Uniform(500, 0, 100, g));
  add("sparse", Uniform(400, 0, 1e6, g), Uniform(300, 0, 1e6, g));
  add("clustered", Clusters(600, 5, 50, 0.5, g), Clusters(400, 7, 50, 0.3, g));
  {
    std::vector<double> x = Uniform(300, 0, 10, g), y = Uniform(300, 0, 10, g);
    for (int i = 0; i < 150; ++i) x[i] += 1e5, y[i] += 1e5;
    add("two far clusters", x, y);
  }
  add("all points equal", std::vector<double>(300, 3.7), std::vector<double>(50, 3.7));
  add("one source", {2.5}, Uniform(300, -5, 15, g));
  add("one target", Uniform(500, 0, 20, g), {7.25});
  add("few sources, many targets", Uniform(20, 0, 100, g), Uniform(3000, 0, 100, g));
  {
    std::vector<double> x = Uniform(400, 0, 50, g), y = Uniform(300, 0, 50, g);
    for (double& v : x) v += 1e6;
    for (double& v : y) v += 1e6;
    add("offset of 1e6", x, y);
  }
  add("negative weights", Uniform(400, 0, 30, g), Uniform(300, 0, 30, g), 1, -2, -0.5);
  add("three weight rows", Uniform(400, 0, 30, g), Uniform(300, 0, 30, g), 3);
  add("targets beyond the sources", Uniform(400, 10, 20, g), Uniform(300, -5, 35, g));
  // Dense rows beyond the second-level cache: each point's asked for ahead.
  add("wide dense tables, two weight rows", Uniform(600, 0, 8000, g), Uniform(500, 0, 8000, g), 2);
  {
    std::vector<double> x = Uniform(300, 0, 20, g), y = Uniform(200, 0, 20, g);
    for (double& v : x) v -= 3e12;
    for (double& v : y) v -= 3e12;
    add("offset of -3e12", x, y);
  }
  return cases;
}

// Weights of a large call are looked at by the dense drive as it sums
// them, not in a pass of their own: what that pass would find must still
// be found, on that drive and on others.
TEST(Engine, LargeCallsFindTheirWeightsAsTheySumThem) {
  struct Case {
    const char* name;
    double spread;  // 100: the dense drive; 1e9: another method
    double weight;  // every weight, alternating in sign unless positive
    bool positive;
    double odd;     // the last weight, when not 0
    const char* error;
  };
  const Case cases[] = {
      {"NaN weight, dense", 100, 1, true, NAN, "erfcsum:notFinite"},
      {"infinite weight, dense", 100, 1, false, -INFINITY, "erfcsum:notFinite"},
      {"NaN weight, sparse", 1e9, 1, true, NAN, "erfcsum:notFinite"},
      {"weights near the top of the range", 100, 1e300, false, 0, nullptr},
      {"tiny weights", 100, 1e-300, true, 0, nullptr},
      {"positive weights", 100, 1, true, 0, nullptr},
  };
  const std::int64_t N = std::int64_t{1} << 20;
  const int M = 64;
  std::mt19937_64 g(31);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> x = Uniform(N, 0, c.spread, g), y = Uniform(M, 0, c.spread, g);
    std::vector<double> q(N);
    for (std::int64_t i = 0; i < N; ++i) q[i] = c.positive || i % 2 ? c.weight : -c.weight;
    if (c.odd != 0) q[N - 1] = c.odd;
    Shape shape;
    shape.N = N, shape.M = M, shape.W = 1;
    Options o;
    o.threads = 3;
    std::vector<double> E(M);
    if (c.error) {
      try {
        Sum(shape, q.data(), x.data(), y.data(), o, E.data(), nullptr);
        ADD_FAILURE() << "no error";
      } catch (const CallError& e) {
        EXPECT_STREQ(e.id, c.error);
      }
      continue;
    }
    const Report r = Sum(shape, q.data(), x.data(), y.data(), o, E.data(), nullptr);
    EXPECT_EQ(r.method, Method::kSeries);
    // Against exact sums at a few targets, per unit of sum |q|.
    const double weight = c.weight * static_cast<double>(N);
    for (int j = 0; j < M; j += 21) {
      ref::Exact e;
      for (std::int64_t i = 0; i < N; ++i)
        e.Add(static_cast<long double>(q[i]) / c.weight * erfcl(static_cast<long double>(y[j]) - x[i]));
      const double want = static_cast<double>(e.Value()) * c.weight;
      ASSERT_TRUE(std::isfinite(E[j])) << j;
      EXPECT_LE(std::fabs(E[j] - want), r.bound * weight) << j;
      if (c.positive) {
        EXPECT_TRUE(E[j] >= 0 && E[j] <= 2 * c.weight * static_cast<double>(N)) << j;
      }
    }
  }
}

// Streamed copies (of results past the last cache) give every value, at
// any alignment of the destination and any count, and touch nothing beside.
TEST(Engine, StreamedCopiesAreExact) {
  std::vector<double> from(40), to(48);
  for (std::size_t i = 0; i < from.size(); ++i) from[i] = 1.5 + static_cast<double>(i);
  for (std::size_t offset : {1, 2, 3})
    for (std::size_t count : {0, 1, 2, 3, 4, 5, 17, 40}) {
      std::fill(to.begin(), to.end(), -1.0);
      Stream(from.data(), count, to.data() + offset);
      StreamDone();
      for (std::size_t i = 0; i < to.size(); ++i) {
        const bool inside = i >= offset && i < offset + count;
        ASSERT_EQ(to[i], inside ? from[i - offset] : -1.0) << offset << " " << count << " " << i;
      }
    }
}

// The last cache is the one a core shares, as the kernel lists it, not the
// C library's figure, which on AMD EPYC is all the package's dies' (256
// MiB where a core shares 32): every rule for tables beyond the cache
// would be off by that factor.
TEST(Engine, LastCacheIsTheOneTheKernelLists) {
  if (std::FILE* more = std::fopen("/sys/devices/system/cpu/cpu0/cache/index4/level", "r")) {
    std::fclose(more);
    GTEST_SKIP() << "a cache beyond the third level listed";
  }
  std::FILE* f = std::fopen("/sys/devices/system/cpu/cpu0/cache/index3/size", "r");
  if (!f) GTEST_SKIP() << "no third-level cache listed";
  long kib = 0;
  const bool read = std::fscanf(f, "%ldK", &kib) == 1;
  std::fclose(f);
  ASSERT_TRUE(read);
  EXPECT_EQ(LastCacheBytes(), 1024.0 * kib);
}

// Results beyond the streaming size are streamed into place: each row of
// many, its weights a multiple of the first row's, gives that multiple of
// the first row's sums, at every target.
TEST(Engine, ResultsPastTheLastCacheLandInPlace) {
  std::mt19937_64 g(29);
  const int N = 2000, W = 64;
  const std::int64_t M = static_cast<std::int64_t>(StreamedResultBytes() / (16.0 * W)) + 3;
  const std::vector<double> x = Uniform(N, 0, 100, g), y = Uniform(M, 0, 100, g), q1 = Uniform(N, -1, 1, g);
  std::vector<double> q(static_cast<std::size_t>(N) * W);
  double weight = 0;
  for (int i = 0; i < N; ++i) {
    weight += std::fabs(q1[i]);
    for (int r = 0; r < W; ++r) q[i * W + r] = (r + 1) * q1[i];
  }
  Shape shape;
  shape.N = N, shape.M = M, shape.W = W;
  Options o;
  o.gauss = true, o.method = Method::kSeries;
  std::vector<double> E(M * W), G(M * W);
  const Report r = Sum(shape, q.data(), x.data(), y.data(), o, E.data(), G.data());
  for (std::int64_t j = 0; j < M; ++j)
    for (int k = 1; k < W; ++k) {
      ASSERT_NEAR(E[j * W + k] / (k + 1), E[j * W], 2 * r.bound * weight) << j << " " << k;
      ASSERT_NEAR(G[j * W + k] / (k + 1), G[j * W], 2 * r.bound * weight) << j << " " << k;
    }
}

// A choice is remembered for points that move a little: whatever the
// choices made before, the one for a spread carries a bound, computed for
// that very spread, within tol. Spreads step across the cells of the
// remembered choices and just past powers of two, up and down.
TEST(Engine, RememberedChoicesHoldForTheSpreadAtHand) {
  std::vector<double> spreads;
  for (double base : {0.7, 3.0, 8.0, 50.0, 1e3})
    for (int k = -12; k <= 12; ++k) spreads.push_back(base * (1 + k / 300.0));
  for (double two : {1.0, 4.0, 64.0})
    for (double v : {std::nextafter(two, 0.0), two, std::nextafter(two, 1e9)}) spreads.push_back(v);
  for (double tol : {1e-4, 1e-10, kSmallestTol})
    for (bool gauss : {false, true})
      for (int pass = 0; pass < 2; ++pass)  // a second pass finds the remembered choices
        for (std::size_t i = 0; i < spreads.size(); ++i) {
          const double spread = spreads[pass ? spreads.size() - 1 - i : i];
          Layout l;
          l.N = l.M = 1000, l.spread = spread, l.reach = spread;
          Series s;
          ASSERT_TRUE(ChooseSeries(tol, gauss, l, &s));
          Bound b = ErfcBound(s.p, s.h, s.w, s.n, spread);
          if (gauss) b.total = std::fmax(b.total, GaussBound(s.p, s.h, s.w, s.n, spread).total);
          const double here = b.total + SeriesRounding(s.p, s.h, s.w, s.n, gauss, s.flush);
          EXPECT_LE(here, s.bound.total * (1 + 1e-12)) << spread << " tol " << tol << (gauss ? " G" : "");
          EXPECT_LE(s.bound.total, tol) << spread;
        }
}

// Each layout, each tolerance down to the smallest, E and G, on the
// fastest kernels and on the portable ones, and on both drivers.
TEST(Engine, MeetsTheToleranceOfEveryLayout) {
  const double tols[] = {1e-3, 1e-6, 1e-10, kSmallestTol};
  for (const LayoutCase& c : Layouts()) {
    SCOPED_TRACE(c.name);
    const Sums exact = Direct(c.data);
    const Layout layout = LayoutOf(c.data);
    for (double tol : tols) {
      for (bool gauss : {false, true}) {
        SCOPED_TRACE("tol " + std::to_string(tol) + (gauss ? " with G" : ""));
        Series s;
        ASSERT_TRUE(ChooseSeries(tol, gauss, layout, &s));
        EXPECT_LE(s.bound.total, tol);
        std::vector<EngineOptions> runs(3);
        runs[1].kernels = &kernels::Generic();
        runs[2].drive = layout.spread < 1e4 ? EngineOptions::kSparse : EngineOptions::kDense;
        if (layout.spread >= 1e4) runs.pop_back();  // dense rows would span 1e5 empty intervals
        for (const EngineOptions& o : runs) {
          const Sums got = Engine(s, c.data, o);
          for (int r = 0; r < c.data.W; ++r) {
            EXPECT_LE(Error(got.E, exact.E, c.data, r), tol) << "row " << r;
            if (gauss) {
              EXPECT_LE(Error(got.G, exact.G, c.data, r), tol) << "row " << r;
            }
          }
        }
      }
    }
  }
}

// The approximation itself, summed pair by pair in long double: near a
// target erfc(z) is the sine series and exp(-z^2) its derivative series,
// beyond it 0 or 2 and 0. The engine's combined moments and harmonic
// recurrences must give the same to rounding.
Sums SeriesPairwise(const Series& s, const Data& d) {
  Sums r;
  r.E.assign(d.M() * d.W, 0.0), r.G.assign(d.M() * d.W, 0.0);
  const long double pi = 3.141592653589793238462643383279502884L;
  for (std::int64_t j = 0; j < d.M(); ++j) {
    const long double ky = GridIndex(d.y[j], 1 / s.w);
    for (int w = 0; w < d.W; ++w) {
      long double e = 0, g = 0;
      for (std::int64_t i = 0; i < d.N(); ++i) {
        const long double qi = d.q[i * d.W + w];
        const long double k = GridIndex(d.x[i], 1 / s.w) - ky;
        if (k > s.n) {
          e += 2 * qi;
        } else if (k >= -s.n) {
          const long double z = static_cast<long double>(d.y[j]) - d.x[i];
          long double sn = 0, cs = 0;
          for (int t = 1; t < 2 * s.p; t += 2) {
            const long double a = expl(-t * t * static_cast<long double>(s.h) * s.h) / t;
            sn += a * sinl(2 * t * s.h * z);
            cs += t * a * cosl(2 * t * s.h * z);
          }
          e += qi * (1 - 4 / pi * sn);
          g += qi * 4 * s.h / sqrtl(pi) * cs;
        }
      }
      r.E[j * d.W + w] = static_cast<double>(e), r.G[j * d.W + w] = static_cast<double>(g);
    }
  }
  return r;
}

TEST(Engine, IsTheSeriesToRounding) {
  std::mt19937_64 g(3);
  Data d;
  d.x = Uniform(300, -4, 26, g), d.y = Uniform(200, -6, 28, g), d.W = 2;
  d.q = Uniform(600, -1, 1, g);
  for (int p : {4, 16, 32}) {
    Series s;
    s.p = p, s.h = 0.14, s.w = 1.25, s.n = 3;
    const Sums want = SeriesPairwise(s, d);
    for (const kernels::Table* k : {&kernels::Generic(), kernels::Avx2()}) {
      if (!k) continue;
      SCOPED_TRACE(std::string(k->name) + ", p = " + std::to_string(p));
      EngineOptions o;
      o.kernels = k;
      const Sums got = Engine(s, d, o);
      for (int r = 0; r < d.W; ++r) {
        EXPECT_LE(Error(got.E, want.E, d, r), 1e-15);
        EXPECT_LE(Error(got.G, want.G, d, r), 1e-15);
      }
    }
  }
}

// The pinned evaluator computes the same approximation when its grid is the
// engine's: lo = 0 and w = 2 rx. What differs is only the order of the
// arithmetic, the recurrences for the harmonics among it.
TEST(Engine, AgreesWithThePinnedEvaluator) {
  std::mt19937_64 g(11);
  Data d;
  d.x = Uniform(500, 0, 40, g), d.y = Uniform(400, 0, 40, g);
  d.x[0] = 0;  // lo
  d.q = Uniform(500, -1, 1, g);
  Series s;
  s.p = 20, s.h = 0.1, s.w = 1, s.n = 4;
  std::vector<double> pinned(d.M());
  ErfcSumEvaluator ev(static_cast<int>(d.N()), static_cast<int>(d.M()), d.q.data(), d.x.data(),
                      d.y.data(), s.p, s.h, s.w / 2, 1.0, s.n, pinned.data());
  ev.Evaluate();
  EXPECT_LE(Error(Engine(s, d).E, pinned, d, 0), 1e-14);
}

// A source just past the far cut errs by nearly erfc(n w), and that is
// within tol: the bound is honest about where intervals end.
TEST(Engine, FarFieldSitsAtTheBound) {
  for (double tol : {1e-4, 1e-8, 1e-12}) {
    Layout layout;
    layout.N = 1, layout.M = 2, layout.spread = 50, layout.reach = 50;
    Series s;
    ASSERT_TRUE(ChooseSeries(tol, false, layout, &s));
    // Target at the very end of interval 0, source at the start of n + 1.
    Data d;
    d.y = {std::nextafter(s.w, 0.0), 50};
    d.x = {(s.n + 1) * s.w};
    d.q = {1};
    const double err = std::fabs(Engine(s, d).E[0] - std::erfc(d.y[0] - d.x[0]));
    EXPECT_LE(err, tol);
    EXPECT_GE(err, 0.5 * std::erfc(s.n * s.w));
  }
}

TEST(Engine, RowsOfWeightsAreSeparateSums) {
  std::mt19937_64 g(5);
  Data all;
  all.x = Uniform(300, 0, 20, g), all.y = Uniform(200, 0, 20, g), all.W = 4;
  all.q = Uniform(1200, -1, 1, g);
  Series s;
  ASSERT_TRUE(ChooseSeries(1e-12, true, LayoutOf(all), &s));
  const Sums together = Engine(s, all);
  for (int r = 0; r < 4; ++r) {
    Data one = all;
    one.W = 1;
    one.q.resize(300);
    for (int i = 0; i < 300; ++i) one.q[i] = all.q[i * 4 + r];
    const Sums alone = Engine(s, one);
    for (int j = 0; j < 200; ++j) {
      EXPECT_NEAR(together.E[j * 4 + r], alone.E[j], 1e-14);
      EXPECT_NEAR(together.G[j * 4 + r], alone.G[j], 1e-14);
    }
  }
}

TEST(Engine, EmptyInputs) {
  Series s;
  s.p = 8, s.h = 0.2, s.w = 2, s.n = 1;
  Data none;
  none.y = {1, 2};
  const Sums z = Engine(s, none);
  EXPECT_EQ(z.E, std::vector<double>(2, 0.0));
  EXPECT_EQ(z.G, std::vector<double>(2, 0.0));
  Data no_targets;
  no_targets.x = {1}, no_targets.q = {1};
  EXPECT_TRUE(Engine(s, no_targets).E.empty());
}

// 2 C(end) - C(a) - C(b) from compensated prefix sums keeps what the
// large parts cancel: sums whose exact value long double holds (terms
// within 62 bits of each other), where the large parts alone would be
// wrong in every bit, and where they cancel to less than an ulp of them.
TEST(Sum2, NearAndRightKeepsWhatTheLargePartsCancel) {
  const std::vector<std::vector<double>> cases = {
      {0x1p52, 1, -0x1p52, 0x1p-9, 3},
      {1, 0x1p-60, -1, 0x1p-61, 0x1p-62},
      {0x1p40, -0x1p40, 0x1p-20, 0x1p-20, -0x1p-21},
      {-0x1p50, 0x1.8p-9, 0x1p50, -0x1p-10},
      {3, 5, 7, 11},
  };
  for (const auto& terms : cases)
    for (std::size_t a = 0; a <= terms.size(); ++a)
      for (std::size_t b = a; b <= terms.size(); ++b) {
        Sum2 total, Ca, Cb;
        long double t = 0, ta = 0, tb = 0;
        for (std::size_t i = 0; i < terms.size(); ++i) {
          total.Add(terms[i]), t += terms[i];
          if (i < a) Ca.Add(terms[i]), ta += terms[i];
          if (i < b) Cb.Add(terms[i]), tb += terms[i];
        }
        const long double want = 2 * t - ta - tb;
        const double got = NearAndRight(total, Ca, Cb);
        EXPECT_LE(std::fabs(static_cast<long double>(got) - want), 0x1p-52L * std::fabs(want) + 0x1p-120L)
            << "case of " << terms.size() << " terms, a " << a << ", b " << b;
      }
}

// The radix sort orders by its range of bits alone, stably, whatever the
// bits beside the range hold, for ranges of one pass and of several whose
// last pass is narrower than the others.
TEST(Radix, SortsByItsBitsAloneAndStably) {
  std::mt19937_64 g(61);
  for (int bits : {5, 11, 12, 23, 34})
    for (int shift : {0, 7}) {
      std::vector<std::uint64_t> a(5000), spare(5000);
      for (auto& v : a) v = g();  // bits outside the range set too
      std::vector<std::uint64_t> want = a;
      const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
      auto field = [&](std::uint64_t v) { return (v >> shift) & mask; };
      std::stable_sort(want.begin(), want.end(), [&](std::uint64_t p, std::uint64_t q) { return field(p) < field(q); });
      const std::uint64_t* got = RadixSort(a.data(), spare.data(), a.size(), shift, bits, [](std::uint64_t v) { return v; });
      EXPECT_TRUE(std::equal(want.begin(), want.end(), got)) << "bits " << bits << ", shift " << shift;
    }
}

// The kernels' pass over the inputs: the extremes of every length (the
// vector loop, its 4-wide rest and the scalar tail), folded into the
// extremes given, and a non-finite value at any place of any of them found.
TEST(Kernels, BoundsFindExtremesAndEveryNonFiniteValue) {
  std::mt19937_64 g(41);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  std::vector<const kernels::Table*> sets = {&kernels::Generic()};
  if (kernels::Avx2()) sets.push_back(kernels::Avx2());
  for (const kernels::Table* k : sets)
    for (std::ptrdiff_t count : {1, 3, 4, 5, 15, 16, 17, 31, 36, 67}) {
      std::vector<double> v(count);
      for (double& a : v) a = u(g);
      // Given extremes inside the values' range give way.
      double lo = v[0], hi = v[0];
      ASSERT_TRUE(k->bounds(count, v.data(), &lo, &hi)) << k->name << ", " << count;
      EXPECT_EQ(lo, *std::min_element(v.begin(), v.end())) << k->name << ", " << count;
      EXPECT_EQ(hi, *std::max_element(v.begin(), v.end())) << k->name << ", " << count;
      double lo2 = -1e300, hi2 = 1e300;  // extremes beyond every value stay
      k->bounds(count, v.data(), &lo2, &hi2);
      EXPECT_EQ(lo2, -1e300);
      EXPECT_EQ(hi2, 1e300);
      for (double bad : {NAN, INFINITY, -INFINITY})
        for (std::ptrdiff_t at = 0; at < count; ++at) {
          std::vector<double> w = v;
          w[at] = bad;
          double l = INFINITY, h = -INFINITY;
          EXPECT_FALSE(k->bounds(count, w.data(), &l, &h)) << k->name << ", " << count << ", " << bad << " at " << at;
        }
    }
}

// The kernels' pairs: erfc(y - x) and exp(-(y - x)^2) to rounding, with
// differences on either side of the last piece's start (6.5, and the
// doubles beside it) in blocks of four all beyond it, all before it, and
// mixed, at every length of the scalar tail; beyond it exactly 0 or 2.
TEST(Kernels, PairsAcrossTheLastPiece) {
  const double edge = 6.5;
  // Blocks of four (from the first) far, near (small, and just before
  // the edge), and far and near mixed.
  std::vector<double> z = {7, -6.5, 1e300, -30, 6.4, -0.5, 0, std::nextafter(-edge, 0.0), 5, -5.5, 6, -6.4};
  for (double s : {1.0, -1.0})
    for (double v : {edge, std::nextafter(edge, 0.0), std::nextafter(edge, 9.0), 6.4, 7.0, 27.0, 1e300})
      z.push_back(s * v);
  std::vector<const kernels::Table*> sets = {&kernels::Generic()};
  if (kernels::Avx2()) sets.push_back(kernels::Avx2());
  const double y = 0.25;  // x = y - z exactly for these z
  for (const kernels::Table* k : sets)
    for (std::size_t count = 1; count <= z.size(); ++count) {
      std::vector<double> x(count), f(count, NAN), g(count, NAN);
      for (std::size_t i = 0; i < count; ++i) x[i] = y - z[i];
      k->pairs(static_cast<std::ptrdiff_t>(count), y, x.data(), f.data(), g.data());
      for (std::size_t i = 0; i < count; ++i) {
        const double d = y - x[i];
        SCOPED_TRACE(std::string(k->name) + ", count " + std::to_string(count) + ", z " + std::to_string(d));
        EXPECT_NEAR(f[i], std::erfc(d), 4e-16);
        EXPECT_NEAR(g[i], std::exp(-d * d), 4e-16);
        if (std::fabs(d) >= edge && k != &kernels::Generic()) {
          EXPECT_EQ(f[i], d < 0 ? 2.0 : 0.0);
          EXPECT_EQ(g[i], 0.0);
        }
      }
    }
}

Problem ProblemOf(const Data& d) {
  Problem pb;
  pb.N = d.N(), pb.M = d.M(), pb.W = d.W, pb.q = d.q.data(), pb.x = d.x.data(), pb.y = d.y.data();
  pb.lo = INFINITY, pb.hi = -INFINITY;
  Bounds(pb.x, pb.N, &pb.lo, &pb.hi);
  Bounds(pb.y, pb.M, &pb.lo, &pb.hi);
  return pb;
}

// The direct sum to rounding, the windowed one to its tolerance, on each
// layout, on the fastest kernels and on the portable ones.
TEST(ExactSums, MeetTheirToleranceOnEveryLayout) {
  for (const LayoutCase& c : Layouts()) {
    SCOPED_TRACE(c.name);
    const Sums exact = Direct(c.data);
    const Problem pb = ProblemOf(c.data);
    for (const kernels::Table* kt : {&kernels::Best(), &kernels::Generic()}) {
      SCOPED_TRACE(kt->name);
      PairOptions o;
      o.kernels = kt;
      Sums got;
      got.E.assign(pb.M * pb.W, NAN), got.G.assign(pb.M * pb.W, NAN);
      DirectSum(pb, got.E.data(), got.G.data(), o);
      for (int r = 0; r < pb.W; ++r) {
        EXPECT_LE(Error(got.E, exact.E, c.data, r), kSmallestTol) << "direct, row " << r;
        EXPECT_LE(Error(got.G, exact.G, c.data, r), kSmallestTol) << "direct, row " << r;
      }
      for (double tol : {1e-4, 1e-9, kSmallestTol}) {
        got.E.assign(pb.M * pb.W, NAN), got.G.assign(pb.M * pb.W, NAN);
        WindowedSum(pb, WindowCut((tol - kExactRounding) / 2, true), got.E.data(), got.G.data(), o);
        for (int r = 0; r < pb.W; ++r) {
          EXPECT_LE(Error(got.E, exact.E, c.data, r), tol) << "windowed, tol " << tol;
          EXPECT_LE(Error(got.G, exact.G, c.data, r), tol) << "windowed, tol " << tol;
        }
      }
    }
  }
}

// The windowed sum of pb on one and four threads: done within most pairs
// (else `over` is the fault), and E and G within tol of want.
void ExpectWindowedWithin(const Problem& pb, double cut, double tol, double most, const ref::PairSums& want,
                          const char* over) {
  for (const int threads : {1, 4}) {
    Sums got;
    got.E.assign(pb.M * pb.W, NAN), got.G.assign(pb.M * pb.W, NAN);
    PairOptions o;
    o.threads = threads;
    ASSERT_TRUE(WindowedSum(pb, cut, got.E.data(), got.G.data(), o, most)) << over;
    EXPECT_LE(ref::Ratio(got.E, want.E, want, tol), 1.0) << threads << " threads";
    EXPECT_LE(ref::Ratio(got.G, want.G, want, tol), 1.0) << threads << " threads";
  }
}

// Cells far wider than cut (too few of them for the spread) put a crowd
// in one cell: the windowed sum takes only the sources within cut of each
// of its targets, those beyond counting 0 or 2. On such layouts it must
// take no more pairs than those within cut (and a few a target), and meet
// its tolerance with sources on and one ulp off cut of a target, and
// weights of both signs over twelve orders of magnitude.
TEST(ExactSums, WideCellsTakeOnlyTheSourcesWithinCut) {
  std::mt19937_64 g(20261223);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u(0, 1);
  auto sign = [&] { return u(g) < 0.5 ? -1.0 : 1.0; };
  for (const double tol : {1e-9, kSmallestTol}) {
    SCOPED_TRACE(tol);
    const double cut = WindowCut((tol - kExactRounding) / 2, true);
    struct Case {
      const char* name;
      Data d;
      std::size_t heavy = 0;  // sources from this one on weigh 1, the others far less
    };
    std::vector<Case> cases;
    {
      Data d;
      for (int i = 0; i < 10000; ++i)
        d.x.push_back(sign() * std::exp(12 * z(g))), d.y.push_back(sign() * std::exp(12 * z(g)));
      cases.push_back({"spread over many orders of magnitude", d});
    }
    {
      Data d;
      d.W = 3;
      d.x = Uniform(10000, 0, 1e4, g), d.y = Uniform(10000, 0, 1e4, g);
      d.x.push_back(1e13), d.y.push_back(-1e13);
      cases.push_back({"a crowd beside far points, three rows", d});
    }
    {
      // A few heavy sources at cut of a few targets: one of them dropped
      // from well within cut (or counted on the wrong side) errs by more
      // than the bound.
      Data d;
      d.y = Uniform(2000, 0, 1e4, g), d.x = Uniform(10000, 0, 1e4, g);
      d.x.push_back(1e13);
      const std::size_t heavy = d.x.size();
      for (int j = 0; j < 8; ++j)
        for (const double e : {d.y[j] + cut, d.y[j] - cut})
          for (const double v : {e, std::nextafter(e, -INFINITY), std::nextafter(e, INFINITY)}) d.x.push_back(v);
      cases.push_back({"heavy sources on and one ulp off cut of a target", d, heavy});
    }
    for (Case& c : cases) {
      SCOPED_TRACE(c.name);
      Data& d = c.d;
      d.q.resize(d.x.size() * d.W);
      for (std::size_t i = 0; i < d.q.size(); ++i)
        d.q[i] = c.heavy == 0 ? sign() * std::pow(10.0, 12 * u(g) - 6)
                 : i / d.W >= c.heavy ? sign() : 1e-9 * sign() * u(g);
      const Problem pb = ProblemOf(d);
      ASSERT_TRUE(WindowGrid(pb.lo, pb.hi, cut, static_cast<double>(pb.N + pb.M)).Wide());
      std::vector<double> xs = d.x;
      std::sort(xs.begin(), xs.end());
      double within = 0;
      for (const double y : d.y)
        within += static_cast<double>(std::upper_bound(xs.begin(), xs.end(), y + cut) -
                                      std::lower_bound(xs.begin(), xs.end(), y - cut));
      const double most = 2 * within + 4.0 * static_cast<double>(pb.N + pb.M);
      // The choice's count follows the walk, not the cells (which hold
      // 1e7 to 1e8 pairs here).
      const double counted = PointsSummary(pb).WindowPairs(cut);
      EXPECT_LE(counted, 4 * most) << "within cut: " << within;
      EXPECT_GE(counted, within / 4) << "within cut: " << within;
      std::vector<std::size_t> at;
      for (std::size_t j = 0; j < d.y.size(); j += j < 8 ? 1 : 211) at.push_back(j);
      const ref::PairSums want = ref::PairSumsAt(d, at);
      ExpectWindowedWithin(pb, cut, tol, most, want, "more pairs than within cut");
    }
  }
}

// Sources that tie (equal values) where the cells are wide: a narrowed
// window takes each run of them as one source, its weights summed, so the
// walk takes no more pairs than there are distinct values within cut of
// each target (ties far from 0, where no other value lies within cut, had
// summed every tied pair: seconds at 2e5 points). Runs beside distinct
// values, several runs in one window, weights that cancel within a run.
TEST(ExactSums, TiedSourcesAreOneToTheWalk) {
  std::mt19937_64 g(20261226);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u(0, 1);
  auto sign = [&] { return u(g) < 0.5 ? -1.0 : 1.0; };
  struct Case {
    const char* name;
    std::function<double()> point;
    int W;
    bool cancel;  // each tied source's weight then comes with its negation beside it
    // Ties far from 0 only: the choice then counts a run as the walk
    // takes it (nearer, its sample's ties may stand for distinct values).
    bool far;
  };
  const std::vector<Case> cases = {
      {"ties at -1e300 and 1e300 beside points over many orders of magnitude",
       [&] { return u(g) < 0.9 ? sign() * 1e300 : sign() * std::exp(12 * z(g)); }, 1, false, true},
      {"four tied values within cut of each other at 2^50, three rows",
       [&] { return u(g) < 0.5 ? std::ldexp(1.0, 50) + std::floor(4 * u(g)) : -1e13 * u(g); }, 3, false, false},
      {"a tie at 0 among distinct values near it, beside far points",
       [&] { return u(g) < 0.01 ? 1e13 * sign() : u(g) < 0.95 ? 0.0 : 2 * u(g) - 1; }, 1, false, false},
      {"weights that cancel within each run at 1e300", [&] { return u(g) < 0.7 ? 1e300 : std::exp(12 * z(g)); }, 2,
       true, true},
  };
  for (const double tol : {1e-9, kSmallestTol}) {
    const double cut = WindowCut((tol - kExactRounding) / 2, true);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", tol " << tol);
      Data d;
      d.W = c.W;
      for (int i = 0; i < 8000; ++i) d.x.push_back(c.point()), d.y.push_back(c.point());
      for (std::size_t i = 0; i < d.x.size(); ++i)
        for (int r = 0; r < d.W; ++r) d.q.push_back(sign() * std::pow(10.0, 8 * u(g) - 4));
      if (c.cancel)
        for (std::size_t i = 1; i < d.x.size(); i += 2)
          if (d.x[i - 1] == 1e300) {
            d.x[i] = 1e300;
            for (int r = 0; r < d.W; ++r) d.q[i * d.W + r] = -d.q[(i - 1) * d.W + r] * (1 + 1e-12);
          }
      const Problem pb = ProblemOf(d);
      ASSERT_TRUE(WindowGrid(pb.lo, pb.hi, cut, static_cast<double>(pb.N + pb.M)).Wide());
      // Distinct values within cut of each target, and all sources within cut.
      std::vector<double> xs = d.x;
      std::sort(xs.begin(), xs.end());
      std::vector<double> values = xs;
      values.erase(std::unique(values.begin(), values.end()), values.end());
      double distinct = 0, within = 0;
      auto count = [&](const std::vector<double>& v, double y) {
        return static_cast<double>(std::upper_bound(v.begin(), v.end(), y + cut) -
                                   std::lower_bound(v.begin(), v.end(), y - cut));
      };
      for (const double y : d.y) distinct += count(values, y), within += count(xs, y);
      // Windows that do not narrow take up to kNarrowFrom sources whole.
      const double most = 2 * distinct + 2.0 * WindowGrid::kNarrowFrom * static_cast<double>(pb.M);
      ASSERT_GT(within, 4 * most) << "the ties must hold most pairs";
      // The choice counts runs far from 0 as the walk takes them, not
      // their sources; and never fewer pairs than the walk takes.
      const double counted = PointsSummary(pb).WindowPairs(cut);
      if (c.far) {
        EXPECT_LE(counted, 4 * most) << "distinct within cut: " << distinct << ", sources within cut: " << within;
      }
      EXPECT_GE(counted, distinct / 4) << "distinct within cut: " << distinct;
      std::vector<std::size_t> at;
      for (std::size_t j = 0; j < d.y.size(); j += 97) at.push_back(j);
      const ref::PairSums want = ref::NearSumsAt(d, at);
      ExpectWindowedWithin(pb, cut, tol, most, want, "tied pairs taken one by one");
    }
  }
}

// Points spread over many orders of magnitude (x and y both exp(s Z)):
// the series refuses them whole, the crowd near 0 holds most pairs, and
// the cells of the windowed sum are some 1e19 wide and wider. Every tol,
// down to the smallest, must take a method that does not sum nearly all
// pairs (they took from one second at 5e4 points to an hour at 1e6, and
// seconds at 3e4, below the size from which a bulk apart was looked for),
// and meet its bound.
TEST(Engine, PointsOverManyOrdersOfMagnitude) {
  std::mt19937_64 g(20261224);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u(0, 1);
  for (const int n : {20000, 60000})
    for (const double s : {12.0, 16.0, 40.0})
      for (const double tol : {1e-10, kSmallestTol}) {
        SCOPED_TRACE(::testing::Message() << n << " points, s " << s << ", tol " << tol);
        Data d;
        for (int i = 0; i < n; ++i) {
          const double x = std::exp(s * z(g)), y = std::exp(s * z(g));
          d.x.push_back(std::isfinite(x) ? x : 1e300), d.y.push_back(std::isfinite(y) ? (u(g) < 0.5 ? -y : y) : 1e300);
          d.q.push_back(u(g) - 0.25);
        }
        Shape shape;
        shape.N = n, shape.M = n;
        Options o;
        o.tol = tol, o.gauss = true, o.threads = 2;
        std::vector<double> E(n, NAN), G(n, NAN);
        const Report r = Sum(shape, d.q.data(), d.x.data(), d.y.data(), o, E.data(), G.data());
        EXPECT_NE(r.method, Method::kWindowed);
        EXPECT_NE(r.method, Method::kDirect);
        std::vector<std::size_t> at;
        for (std::size_t j = 0; j < static_cast<std::size_t>(n); j += 601) at.push_back(j);
        const ref::PairSums want = ref::NearSumsAt(d, at);
        EXPECT_LE(ref::Ratio(E, want.E, want, r.bound), 1.0) << MethodName(r.method);
        EXPECT_LE(ref::Ratio(G, want.G, want, r.bound), 1.0) << MethodName(r.method);
      }
}

// Crowds the choice must find among points no series takes whole, where
// all else is pair by pair: a thin crowd near 0 among points over [0,
// 1e300] (5% of 6e4: 60 ms pair by pair, 4 ms apart), a crowd near 0
// beside crowds of ties at -1e300 and 1e300 as large, which the shortest
// range of a quarter of the points had found first (1.6 s at 5e4), and a
// crowd whose densest range is far narrower than cut. The bulk apart must
// be taken, hold the crowd, and meet its bound.
TEST(Engine, CrowdsBesideTiesOrAmongFarPoints) {
  std::mt19937_64 g(20261227);
  std::normal_distribution<double> z;
  std::uniform_real_distribution<double> u(0, 1);
  struct Case {
    const char* name;
    int n;
    std::function<double()> point;
  };
  const std::vector<Case> cases = {
      {"5% on [0, 1], the rest over [0, 1e300]", 60000, [&] { return u(g) < 0.05 ? u(g) : 1e300 * u(g); }},
      {"half tied at -1e300 and 1e300, half exp(70 Z)", 50000,
       [&] { return u(g) < 0.5 ? (u(g) < 0.5 ? -1e300 : 1e300) : std::fmin(1e300, std::exp(70 * z(g))); }},
      {"+-exp(300 Z), clamped to 1e300", 50000,
       [&] { return (u(g) < 0.5 ? -1 : 1) * std::fmin(1e300, std::exp(300 * z(g))); }},
  };
  for (const Case& c : cases)
    for (const double tol : {1e-10, kSmallestTol}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", tol " << tol);
      Data d;
      for (int i = 0; i < c.n; ++i) d.x.push_back(c.point()), d.y.push_back(c.point()), d.q.push_back(u(g) - 0.3);
      Shape shape;
      shape.N = c.n, shape.M = c.n;
      Options o;
      o.tol = tol, o.gauss = true, o.threads = 1;
      std::vector<double> E(c.n, NAN), G(c.n, NAN);
      const Report r = Sum(shape, d.q.data(), d.x.data(), d.y.data(), o, E.data(), G.data());
      EXPECT_TRUE(r.plan.bulk_ok) << MethodName(r.method);
      // The crowd near 0 within cut of the bulk's densest range is the
      // bulk's, not the tails' pair by pair (exp(300 Z): a range of 1e-100
      // had been found, and [-1, 1] left to the tails: seconds).
      EXPECT_LE(r.plan.bulk.lo, -1.0);
      EXPECT_GE(r.plan.bulk.hi, 1.0);
      std::vector<std::size_t> at;
      for (std::size_t j = 0; j < static_cast<std::size_t>(c.n); j += 397) at.push_back(j);
      const ref::PairSums want = ref::NearSumsAt(d, at);
      EXPECT_LE(ref::Ratio(E, want.E, want, r.bound), 1.0) << MethodName(r.method);
      EXPECT_LE(ref::Ratio(G, want.G, want, r.bound), 1.0) << MethodName(r.method);
    }
}

// Crowds far apart beside points no series takes whole: the bulk apart
// takes one of them, and its tails, foreseen more than 64 pairs a point,
// are summed by a call of their own, which takes the next crowd apart
// (the walk had taken the other crowds pair by pair: 5% of 1e6 points on
// each of three, 23 s; 10%, with the windowed sum chosen, 196 s). Its
// results must meet the bound reported.
TEST(Engine, CrowdsFarApartBesideFarTails) {
  const int n = 1000000;
  std::mt19937_64 g(1);
  std::uniform_real_distribution<double> u(0, 1);
  auto sign = [&] { return u(g) < 0.5 ? -1.0 : 1.0; };
  auto point = [&] {
    const double r = u(g);
    return r < 0.05 ? 2 * u(g) : r < 0.1 ? 1e7 + 5 * u(g) : r < 0.15 ? -3e150 + 1e140 * u(g)
         : r < 0.45 ? sign() * 1e300 : sign() * std::exp(690 * u(g));
  };
  Data d;
  d.W = 2;
  for (int i = 0; i < n; ++i) d.x.push_back(point());
  for (int i = 0; i < n; ++i) d.y.push_back(point());
  for (int i = 0; i < 2 * n; ++i) d.q.push_back(u(g) - 0.3);
  Shape shape;
  shape.N = n, shape.M = n, shape.W = 2;
  std::vector<std::size_t> at;
  for (std::size_t j = 0; j < static_cast<std::size_t>(n); j += 1999) at.push_back(j);
  const ref::PairSums want = ref::NearSumsAt(d, at);
  // One thread at one tol, four at the other: each call of 1e6 points
  // takes a second.
  for (const auto& [tol, threads] : {std::pair<double, int>{1e-10, 1}, std::pair<double, int>{kSmallestTol, 4}}) {
    SCOPED_TRACE(::testing::Message() << "tol " << tol << ", " << threads << " threads");
    Options o;
    o.tol = tol, o.gauss = true, o.threads = 1;
    const Choice plan = ChoiceOf(shape, d.q.data(), d.x.data(), d.y.data(), o);
    ASSERT_TRUE(plan.bulk_ok);
    ASSERT_GT(plan.bulk.tail_pairs, 64.0 * 2 * n)
        << "the tails must be heavy with pairs for their own call; bulk [" << plan.bulk.lo << ", " << plan.bulk.hi << "]";
    o.threads = threads;
    std::vector<double> E(2 * n, NAN), G(2 * n, NAN);
    const Report r = Sum(shape, d.q.data(), d.x.data(), d.y.data(), o, E.data(), G.data());
    EXPECT_EQ(r.method, Method::kMixed) << MethodName(r.method);
    EXPECT_LE(ref::Ratio(E, want.E, want, r.bound), 1.0);
    EXPECT_LE(ref::Ratio(G, want.G, want, r.bound), 1.0);
  }
}

// Points all far from 0 and near each other (times in nanoseconds since
// 1970, whose places at 1.7e18 are 256: a few values, each held by a
// crowd), beyond any grid of the series: moved toward 0 exactly, the call
// must take the series, not sum the crowds pair by pair, and meet its
// bound on the points where they were.
TEST(Engine, PointsFarFromZeroAndNearEachOther) {
  std::mt19937_64 g(20261225);
  std::uniform_real_distribution<double> u(0, 1);
  for (const double base : {1.7e18, -1.7e18, 3e15, 1e300})
    for (const double tol : {1e-10, kSmallestTol}) {
      SCOPED_TRACE(::testing::Message() << "base " << base << ", tol " << tol);
      Data d;
      const int n = 20000;
      for (int i = 0; i < n; ++i)
        d.x.push_back(base + std::floor(1e3 * u(g))), d.y.push_back(base + std::floor(1e3 * u(g))),
            d.q.push_back(u(g) - 0.3);
      Shape shape;
      shape.N = n, shape.M = n;
      Options o;
      o.tol = tol, o.gauss = true;
      std::vector<double> E(n, NAN), G(n, NAN);
      const Report r = Sum(shape, d.q.data(), d.x.data(), d.y.data(), o, E.data(), G.data());
      EXPECT_EQ(r.method, Method::kSeries) << MethodName(r.method);
      std::vector<std::size_t> at;
      for (std::size_t j = 0; j < static_cast<std::size_t>(n); j += 401) at.push_back(j);
      const ref::PairSums want = ref::NearSumsAt(d, at);
      EXPECT_LE(ref::Ratio(E, want.E, want, r.bound), 1.0);
      EXPECT_LE(ref::Ratio(G, want.G, want, r.bound), 1.0);
    }
}

// Pieces of work go to threads in any order: the sums must not depend on it
// beyond rounding. Large enough that every phase is split.
TEST(Threads, EveryMethodGivesTheSameSums) {
  std::mt19937_64 g(11);
  for (double spread : {100.0, 1e6}) {
    Data d;
    d.x = Uniform(70000, 0, spread, g), d.y = Uniform(60000, 0, spread, g), d.W = 2;
    d.q = Uniform(140000, -1, 1, g);
    const Problem pb = ProblemOf(d);
    Series s;
    ASSERT_TRUE(ChooseSeries(1e-10, true, LayoutOf(d), &s));
    auto run = [&](int method, int threads, Sums* out) {
      out->E.assign(pb.M * pb.W, NAN), out->G.assign(pb.M * pb.W, NAN);
      Problem part = pb;
      if (method == 2) part.M = 500;  // the direct sum on a few targets
      if (method == 0 || method == 3) {
        EngineOptions o;
        o.threads = threads;
        // The blocked drive in blocks of a few intervals: many blocks,
        // each filed by several workers.
        if (method == 3) o.drive = EngineOptions::kBlocked, o.block_shift = 1;
        EngineSum(s, part, out->E.data(), out->G.data(), o);
      } else {
        PairOptions o;
        o.threads = threads;
        if (method == 1) WindowedSum(part, WindowCut(1e-10, true), out->E.data(), out->G.data(), o);
        if (method == 2) DirectSum(part, out->E.data(), out->G.data(), o);
      }
    };
    for (int method = 0; method < 4; ++method) {
      if (method == 1 && spread < 1e3) continue;  // windowed on dense points: slow, and not its use
      SCOPED_TRACE("spread " + std::to_string(spread) + ", method " + std::to_string(method));
      Sums one, many;
      run(method, 1, &one);
      run(method, 7, &many);
      const std::int64_t count = (method == 2 ? 500 : pb.M) * pb.W;
      for (std::int64_t j = 0; j < count; ++j) {
        ASSERT_NEAR(many.E[j], one.E[j], 1e-12 * 70000) << j;
        ASSERT_NEAR(many.G[j], one.G[j], 1e-12 * 70000) << j;
        // The blocked drive files points in their order whatever the
        // workers: the same sums, bit for bit.
        if (method == 3) {
          ASSERT_TRUE(many.E[j] == one.E[j] && many.G[j] == one.G[j]) << j;
        }
      }
    }
  }
}

// The automatic choice on points where one method plainly wins, and a
// forced method is taken whatever its cost.
TEST(Choice, PicksThePlainWinnerOnPoints) {
  std::mt19937_64 g(5);
  struct Case {
    const char* name;
    Data d;
    Method want;
  };
  std::vector<Case> cases;
  auto add = [&](const char* name, std::vector<double> x, std::vector<double> y, Method want) {
    Data d;
    d.x = std::move(x), d.y = std::move(y);
    d.q = Uniform(static_cast<int>(d.x.size()), -1, 1, g);
    cases.push_back({name, std::move(d), want});
  };
  add("tiny work", Uniform(6, 0, 0.5, g), Uniform(5, 0, 0.5, g), Method::kDirect);
  add("sparse points", Uniform(5000, 0, 1e8, g), Uniform(5000, 0, 1e8, g), Method::kWindowed);
  add("dense large work", Uniform(200000, 0, 100, g), Uniform(200000, 0, 100, g), Method::kSeries);
  const Costs& costs = CostsOf(kernels::Best());
  for (const Case& c : cases) {
    ChoiceInput in;
    const Problem pb = ProblemOf(c.d);
    EXPECT_EQ(ChooseMethod(in, PointsSummary(pb), costs).method, c.want) << c.name;
    in.forced = Method::kDirect;
    EXPECT_EQ(ChooseMethod(in, PointsSummary(pb), costs).method, Method::kDirect) << c.name;
  }
  // Points too far from 0 for any grid: the exact sums still run.
  Data far;
  far.x = {1e300, 1e300 + 1e285}, far.y = {1e300}, far.q = {1, 1};
  const Problem pb = ProblemOf(far);
  EXPECT_NE(ChooseMethod(ChoiceInput(), PointsSummary(pb), costs).method, Method::kSeries);
}

// The intervals that hold points, as the choice counts them, against an
// exact count: by marks over few intervals, by linear counting up to 4096
// points, from a sample beyond; crowded and lone points alike.
TEST(Choice, CountsTheIntervalsThatHoldPoints) {
  std::mt19937_64 g(41);
  Series s;
  s.w = 0.5;
  struct Row {
    const char* name;
    std::vector<double> x;
    double within;  // relative
  };
  std::vector<double> clusters(3000), crowd(4000, 7.25), sorted = Uniform(200000, 0, 5e4, g);
  std::normal_distribution<double> n(0, 0.5);
  for (double& v : clusters) v = 1e3 * static_cast<double>(g() % 20) + n(g);
  // Two points an interval, in order, over 1e5 intervals: each sample in
  // an interval of its own.
  std::sort(sorted.begin(), sorted.end());
  const std::vector<Row> rows = {
      {"one interval, many points", crowd, 0.0},
      {"each point alone", Uniform(3000, 0, 1e7, g), 0.05},
      {"20 clusters", clusters, 0.05},
      {"mostly alone, beyond the exact count", Uniform(50000, 0, 1e8, g), 0.1},
      {"crowded and in order, beyond the exact count", sorted, 0.1},
      {"few intervals, marked", Uniform(3000, 0, 100, g), 0.0},
      // 60,000 intervals, 20 a point: marked too, their bytes summed in
      // words of many folds.
      {"many intervals, marked", Uniform(3000, 0, 3e4, g), 0.0},
  };
  for (const Row& r : rows) {
    Data d;
    d.x = r.x, d.y = {r.x[0]}, d.q.assign(r.x.size(), 1.0);
    const Problem pb = ProblemOf(d);
    std::set<double> keys;
    for (double v : r.x) keys.insert(GridIndex(v, 1 / s.w));
    const double exact = static_cast<double>(keys.size());
    const double counted = PointsSummary(pb).Occupied(s, true);
    EXPECT_LE(std::fabs(counted - exact), r.within * exact + 0.5) << r.name << ": " << counted << " for " << exact;
  }
}

// The bulk apart's foreseen pairs of its tail sources, against a count of
// the same pairs (the targets of each tail source's cell and the two
// beside it): tail sources beyond every target, on either side, have
// none, and were foreseen as if the last targets' density held all the
// way out, at up to 512 sampled pairs a sampled tail source; their density
// taken out to the source, those a few cells out are foreseen a few at
// most. Tails among the targets keep theirs.
TEST(Choice, TailPairsFollowTheTargetsNearEachSource) {
  std::mt19937_64 g(43);
  std::uniform_real_distribution<double> u(0, 1);
  const std::int64_t n = 100000;
  const double cut = 4.6;
  struct Row {
    const char* name;
    double (*source)(std::mt19937_64&, std::uniform_real_distribution<double>&);
    double (*target)(std::mt19937_64&, std::uniform_real_distribution<double>&);
  };
  using G = std::mt19937_64;
  using D = std::uniform_real_distribution<double>;
  const Row rows[] = {
      {"far tail right of the targets",
       [](G& g, D& u) { return u(g) < 0.98 ? 50 * u(g) : std::pow(10.0, 3 + 5 * u(g)); },
       [](G& g, D& u) { return 50 * u(g); }},
      {"far tail left of the targets",
       [](G& g, D& u) { return u(g) < 0.98 ? 50 * u(g) : -std::pow(10.0, 3 + 5 * u(g)); },
       [](G& g, D& u) { return 50 * u(g); }},
      {"tail among the targets", [](G& g, D& u) { return u(g) < 0.95 ? 50 * u(g) : 1e5 * u(g); },
       [](G& g, D& u) { return u(g) < 0.5 ? 50 * u(g) : 1e5 * u(g); }},
      // Cells some 1e19 wide: the tails' pairs are those within cut alone.
      {"spread over many orders of magnitude",
       [](G& g, D&) { return std::exp(12 * std::normal_distribution<double>()(g)); },
       [](G& g, D&) { return std::exp(12 * std::normal_distribution<double>()(g)); }},
  };
  for (const Row& r : rows) {
    Data d;
    for (std::int64_t i = 0; i < n; ++i) d.x.push_back(r.source(g, u)), d.y.push_back(r.target(g, u));
    d.q.assign(n, 1.0);
    const Problem pb = ProblemOf(d);
    const WindowGrid grid(pb.lo, pb.hi, cut, static_cast<double>(pb.N + pb.M));
    std::vector<double> ys = d.y;
    std::sort(ys.begin(), ys.end());
    // One sampled pair stands for this many.
    const double unit = static_cast<double>(n) / 512 * (static_cast<double>(n) / 512);
    const std::vector<BulkCount> bulks = PointsSummary(pb).Bulks(cut);
    ASSERT_FALSE(bulks.empty()) << r.name;
    for (const BulkCount& b : bulks) {
      // The walk's pairs: each target takes the tails' sources of its cell
      // and the two beside it, or those within cut where they are more
      // than a few on wide cells.
      std::vector<double> tails;
      for (const double x : d.x)
        if (!(x >= b.lo && x <= b.hi)) tails.push_back(x);
      std::sort(tails.begin(), tails.end());
      std::vector<std::int64_t> cells;
      for (const double x : tails) cells.push_back(grid.Cell(x));
      double exact = 0;
      for (const double y : ys) {
        const std::int64_t c = grid.Cell(y);
        const auto n =
            std::upper_bound(cells.begin(), cells.end(), c + 1) - std::lower_bound(cells.begin(), cells.end(), c - 1);
        exact += static_cast<double>(grid.Narrow(n) ? std::upper_bound(tails.begin(), tails.end(), y + cut) -
                                                          std::lower_bound(tails.begin(), tails.end(), y - cut)
                                                    : n);
      }
      EXPECT_LE(b.tail_pairs, 10 * exact + 16 * unit)
          << r.name << ", bulk [" << b.lo << ", " << b.hi << "]: " << b.tail_pairs << " for " << exact;
      if (exact >= 20 * unit) {
        EXPECT_GE(b.tail_pairs, exact / 10) << r.name << ", bulk [" << b.lo << ", " << b.hi << "]: " << b.tail_pairs
                                            << " for " << exact;
      }
    }
  }
}

// The choice is a function of a summary: a table of summaries, each with
// the counts the points would give, and the method that must win.
struct FakeSummary : Summary {
  double pairs = 0, occupied = 0, dense_work = 0;
  double occupied_wide = -1;  // intervals of width 1 and more, when not the same
  double WindowPairs(double) const override { return pairs; }
  double Occupied(const Series& s, bool) const override {
    return s.w >= 1 && occupied_wide >= 0 ? occupied_wide : occupied;
  }
  double DenseWork(const Series&) const override { return dense_work; }
};

TEST(Choice, IsAFunctionOfTheSummary) {
  struct Row {
    const char* name;
    double N, M, spread, pairs, occupied;
    Method want;
    int W = 1;
    double tol = 1e-10;
    bool vector = false;  // holds for the AVX2 kernels' costs only
    double occupied_wide = -1;
    double least_w = 0;  // of the series that must win
  } rows[] = {
      {"few points", 6, 5, 0.5, 30, 1, Method::kDirect},
      {"sparse points: few pairs", 1e5, 1e5, 1e8, 2e5, 2e5, Method::kWindowed},
      {"clusters over a wide spread: many pairs, few intervals", 1e5, 1e5, 1e8, 1e9, 200, Method::kSeries},
      {"dense large work", 2e5, 2e5, 100, 4e10, 100, Method::kSeries},
      // methods_bench's clusters (sources and targets apart): the windowed
      // sum's 8 weight rows cost it more than the series' runs (91-96 us
      // against 58-68).
      {"8 rows of clusters apart", 1e3, 1e3, 9694, 1366, 123, Method::kSeries, 8, 1e-6, true},
      // No pair at all is a count, not a count not taken: no target run
      // then reads rows (52 us for the series' runs, 71 for the windowed
      // sum, which was chosen).
      {"8 rows of clusters apart, no pair in reach", 1e3, 1e3, 9694, 0, 118, Method::kSeries, 8, 1e-6, true},
      // Lognormal points, sigma 4: alone in narrow intervals, fewer runs of
      // wide ones (their counts at w 0.42 and 4.75), which the sparse drive
      // takes in 5.5 ms against 7.0.
      {"long tails: the sparse drive's runs wide", 1e5, 1e5, 1.363e8, 9.03e9, 2255, Method::kSeries, 1, 1e-10, true,
       1330, 4},
  };
  for (const Row& r : rows) {
    if (r.vector && &kernels::Best() == &kernels::Generic()) continue;
    FakeSummary pts;
    pts.N = r.N, pts.M = r.M, pts.W = r.W, pts.lo = 0, pts.hi = r.spread;
    pts.pairs = r.pairs, pts.occupied = r.occupied, pts.dense_work = r.pairs, pts.occupied_wide = r.occupied_wide;
    ChoiceInput in;
    in.tol = r.tol;
    const Choice plan = ChooseMethod(in, pts, CostsOf(kernels::Best()));
    EXPECT_EQ(plan.method, r.want) << r.name;
    if (r.least_w > 0) {
      EXPECT_GE(plan.series.w, r.least_w) << r.name;
    }
  }
}

// The dense drive's points read their rows at random: of two series, one
// whose rows (E's and G's) outgrow the last cache and one whose rows fit,
// the choice takes the one that fits. 1e6 points, 10 a unit, over a spread
// where n = 2, w = 2.5 needs 960 bytes of rows an interval of 2.5 and n = 1,
// w = 5 needs 576: the rows of the first outgrow the cache, of the second
// not (measured here: 50-76 ms against 45-54).
TEST(Choice, DenseRowsBeyondTheLastCacheCount) {
  if (&kernels::Best() == &kernels::Generic()) GTEST_SKIP() << "fitted to the AVX2 kernels";
  FakeSummary pts;
  const double spread = 2.5 * LastCacheBytes() / 750;
  pts.N = pts.M = 10 * spread, pts.W = 1, pts.lo = 0, pts.hi = spread;
  pts.pairs = 14 * pts.M * 10, pts.occupied = spread, pts.dense_work = pts.pairs;
  ChoiceInput in;
  in.gauss = true;
  const Choice plan = ChooseMethod(in, pts, CostsOf(kernels::Best()));
  ASSERT_EQ(plan.method, Method::kSeries);
  EXPECT_EQ(plan.drive, EngineOptions::kDense);
  EXPECT_LE(RowBytes(plan.series.p, spread / plan.series.w + 1, 1, true, true), LastCacheBytes())
      << "p " << plan.series.p << " n " << plan.series.n << " w " << plan.series.w;
  EXPECT_LE(plan.bound[static_cast<int>(Method::kSeries)], in.tol);
}

// Whatever series and drive the choice settles on (it may trade the first
// series for one of wider intervals that the blocked drive covers), its
// bound is that series' own and meets tol, and a drive that gives every
// interval rows gets a span its keys hold.
TEST(Choice, TheSeriesItRunsCarriesItsBound) {
  int blocked = 0;
  for (double spread : {1e2, 1e4, 1e5, 1e6, 1e7, 1e8})
    for (double occupied : {1e3, 1e5, 2e6})
      for (double tol : {1e-6, 1e-10}) {
        FakeSummary pts;
        pts.N = pts.M = 1e6, pts.lo = -spread / 2, pts.hi = spread / 2;
        pts.pairs = 1e9, pts.occupied = occupied, pts.dense_work = 1e9;
        ChoiceInput in;
        in.tol = tol;
        const Choice c = ChooseMethod(in, pts, CostsOf(kernels::Best()));
        if (!c.series_ok) continue;
        SCOPED_TRACE("spread " + std::to_string(spread) + ", occupied " + std::to_string(occupied));
        EXPECT_EQ(c.bound[static_cast<int>(Method::kSeries)], c.series.bound.total + kSparseRounding);
        EXPECT_LE(c.bound[static_cast<int>(Method::kSeries)], tol);
        const double span = Span(c.series, pts.lo, pts.hi);
        if (c.drive != EngineOptions::kSparse) {
          EXPECT_LT(span, 0x7fffffff);
        }
        if (c.drive == EngineOptions::kBlocked) {
          EXPECT_LE(span, kBlockedRows * (pts.N + pts.M) + 64);
          ++blocked;
        }
      }
  EXPECT_GT(blocked, 0) << "no layout took the blocked drive";
}

// The chosen parameters against the series itself, summed in long double
// (phases too: in double they would err by 1e-16):
// over every distance a near pair can have, the series' error stays within
// the bound's near part, and the far part covers the first distance cut
// off. So the bounds the choice trusts are checked, not re-run; and the
// parameters are what the kernels need (blocks of 4 harmonics, phases
// within pi/4, centres exact on a grid of 5 significant bits).
TEST(Choice, ParametersMeetTolOnTheSeriesItself) {
  const long double pi = 3.141592653589793238462643383279502884L;
  for (double tol : {1e-3, 1e-7, 1e-11, kSmallestTol}) {
    for (double spread : {0.0, 1e-3, 3.0, 100.0, 1e6}) {
      for (bool gauss : {false, true}) {
        SCOPED_TRACE("tol " + std::to_string(tol) + ", spread " + std::to_string(spread) + (gauss ? ", G" : ""));
        Layout l;
        l.N = 1e5, l.M = 1e5, l.spread = spread, l.reach = spread + 1e6;
        Series s;
        ASSERT_TRUE(ChooseSeries(tol, gauss, l, &s));
        EXPECT_LE(s.bound.total, tol);
        EXPECT_EQ(s.p % 4, 0);
        EXPECT_LE(s.p, 4 * kernels::kMaxBlocks);
        EXPECT_LE(s.h * s.w, 0.78);
        int e;
        EXPECT_EQ(std::fmod(std::ldexp(std::frexp(s.w, &e), 5), 1.0), 0.0) << s.w;
        const double Z = std::fmin((s.n + 1) * s.w, spread);
        long double worst_e = 0, worst_g = 0;
        for (int k = 0; k <= 2000; ++k) {
          const long double z = Z * k / 2000.0L;
          long double sn = 0, cs = 0;
          for (int t = 1; t < 2 * s.p; t += 2) {
            const long double a = expl(-static_cast<long double>(t) * t * s.h * s.h) / t;
            const long double phase = 2.0L * t * s.h * z;
            sn += a * sinl(phase), cs += t * a * cosl(phase);
          }
          worst_e = std::fmax(worst_e, fabsl(1 - 4 / pi * sn - erfcl(z)));
          worst_g = std::fmax(worst_g, fabsl(4 * s.h / sqrtl(pi) * cs - expl(-z * z)));
        }
        // The bounds are tight (the periodic one at z = Z, G's truncation at
        // z = 0): the sums above are good to about 1e-18.
        const long double slack = 1e-17L;
        const Bound be = ErfcBound(s.p, s.h, s.w, s.n, spread), bg = GaussBound(s.p, s.h, s.w, s.n, spread);
        EXPECT_LE(worst_e, be.periodic + be.truncation + slack);
        EXPECT_LE(worst_e, tol);
        if (gauss) {
          EXPECT_LE(worst_g, bg.periodic + bg.truncation + slack);
          EXPECT_LE(worst_g, tol);
        }
        if (spread > s.n * s.w) {
          EXPECT_LE(std::erfc(s.n * s.w), tol);
          if (gauss) {
            EXPECT_LE(std::exp(-s.n * s.w * s.n * s.w), tol);
          }
        }
      }
    }
  }
  // No grid of exact centres reaches points this far out.
  Layout far;
  far.N = far.M = 10, far.spread = 1, far.reach = 1e300;
  Series s;
  EXPECT_FALSE(ChooseSeries(1e-10, false, far, &s));
}

// Working memory: a block given back serves the next call of its size; no
// more than the bound stays kept, nor blocks too small or too large to be
// worth it.
TEST(Scratch, KeepsWhatServesTheNextCall) {
  scratch::Release();
  const std::size_t big = std::size_t{8} << 20;
  void* first = nullptr;
  {
    Buffer<double> b(big / sizeof(double));
    first = b.data();
  }
  EXPECT_EQ(scratch::Kept(), big);
  {
    Buffer<double> b(big / sizeof(double) - 100);
    EXPECT_EQ(static_cast<void*>(b.data()), first);
    EXPECT_EQ(scratch::Kept(), 0u);
  }
  {
    std::vector<std::unique_ptr<Buffer<char>>> many;
    for (int k = 0; k < 12; ++k) many.emplace_back(new Buffer<char>(big));
  }
  EXPECT_LE(scratch::Kept(), scratch::kKept);
  scratch::Release();
  { Buffer<char> small(100), huge(scratch::kKept + 1); }
  EXPECT_EQ(scratch::Kept(), 0u);
}

}  // namespace
}  // namespace erfcsum

namespace erfcsum {
namespace {

// The host's interrupt ends a long call of every method promptly, with an
// identified error, and the next call runs as usual.
TEST(Interrupt, EndsEveryMethodAndLeavesTheNextCallWhole) {
  std::mt19937_64 g(13);
  const int n = 40000;
  const std::vector<double> x = Uniform(n, 0, 1e4, g), y = Uniform(n, 0, 1e4, g), q = Uniform(n, -1, 1, g);
  const std::vector<double> wide_x = Uniform(n, 0, 1e5, g), wide_y = Uniform(n, 0, 1e5, g);
  Shape shape;
  shape.N = shape.M = n, shape.W = 1;
  std::vector<double> E(n), G(n);
  struct Case {
    Method m;
    const std::vector<double>&x, &y;
  };
  // Over 1e5 the series takes its blocked drive.
  for (const Case& c : {Case{Method::kDirect, x, y}, Case{Method::kWindowed, x, y}, Case{Method::kSeries, x, y},
                        Case{Method::kSeries, wide_x, wide_y}}) {
    const Method m = c.m;
    SCOPED_TRACE(std::string(MethodName(m)) + (&c.x == &wide_x ? " over 1e5" : ""));
    int asked = 0;
    Options o;
    o.method = m, o.gauss = true, o.threads = 3;
    o.interrupted = [](void* c) { return ++*static_cast<int*>(c) >= 1; };
    o.interrupt_context = &asked;
    const auto start = std::chrono::steady_clock::now();
    try {
      // The direct sum of these points takes seconds; interrupted, well under one.
      Sum(shape, q.data(), c.x.data(), c.y.data(), o, E.data(), G.data());
      if (m == Method::kDirect) ADD_FAILURE() << "not interrupted";
    } catch (const CallError& e) {
      EXPECT_EQ(e.kind, ErrorKind::kInterrupt);
      EXPECT_STREQ(e.id, "erfcsum:interrupted");
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 0.5);
    o.interrupted = nullptr;
    Shape few = shape;
    few.M = 50;
    Sum(few, q.data(), c.x.data(), c.y.data(), o, E.data(), G.data());
    for (int j = 0; j < 50; ++j) ASSERT_TRUE(std::isfinite(E[j]) && std::isfinite(G[j]));
  }
}

}  // namespace
}  // namespace erfcsum

namespace erfcsum {
namespace {

#if defined(__unix__) || defined(__APPLE__)
// A child forked while another thread of the parent is inside a call (its
// pool threads taking and leaving locks) makes calls of its own and ends:
// once a child in five waited for ever on a lock held at the fork.
// The bulk apart asks too: in its series and in its tails' windowed sum.
TEST(Interrupt, EndsTheBulkApart) {
  std::mt19937_64 g(67);
  std::normal_distribution<double> z(0, 1);
  const int n = 100000;
  std::vector<double> x(n), y(n);
  for (double& v : x) v = g() % 100 ? 10 * z(g) : 2e6 * (std::uniform_real_distribution<double>(0, 1)(g)) - 1e6;
  for (double& v : y) v = g() % 100 ? 10 * z(g) : 2e6 * (std::uniform_real_distribution<double>(0, 1)(g)) - 1e6;
  const std::vector<double> q = Uniform(n, -1, 1, g);
  Shape shape;
  shape.N = shape.M = n, shape.W = 1;
  Options o;
  o.gauss = true, o.threads = 3;
  if (!ChoiceOf(shape, q.data(), x.data(), y.data(), o).bulk_ok) GTEST_SKIP() << "the bulk apart is not taken here";
  std::vector<double> E(n), G(n), E1(n), G1(n);
  for (int after : {1, 2, 3}) {
    int asked = 0;
    struct Count {
      int* asked;
      int after;
    } count{&asked, after};
    o.interrupted = [](void* c) {
      Count* k = static_cast<Count*>(c);
      return ++*k->asked >= k->after;
    };
    o.interrupt_context = &count;
    bool stopped = false;
    try {
      Sum(shape, q.data(), x.data(), y.data(), o, E.data(), G.data());
    } catch (const CallError& e) {
      stopped = true;
      EXPECT_EQ(e.kind, ErrorKind::kInterrupt);
    }
    EXPECT_TRUE(stopped || asked < after) << "asked " << asked << " times, told to stop at " << after;
  }
  // The next call is whole: within the bound of a call on one thread,
  // never interrupted (the dense drive's parts on threads round apart).
  o.interrupted = nullptr;
  Sum(shape, q.data(), x.data(), y.data(), o, E.data(), G.data());
  o.threads = 1;
  const Report r = Sum(shape, q.data(), x.data(), y.data(), o, E1.data(), G1.data());
  double weight = 0;
  for (double v : q) weight += std::fabs(v);
  for (int j = 0; j < n; ++j)
    ASSERT_TRUE(std::fabs(E[j] - E1[j]) <= 2 * r.bound * weight && std::fabs(G[j] - G1[j]) <= 2 * r.bound * weight)
        << j << ": " << E[j] << " " << E1[j];
}

TEST(Threads, ChildrenForkedDuringCallsRunAndEnd) {
#if defined(ERFCSUM_ASAN)
  // AddressSanitizer's own allocator keeps a lock across fork: a child
  // forked while another thread allocates waits in it (seen under gdb), as
  // no program's child could help.
  GTEST_SKIP() << "fork while threads allocate is not safe under AddressSanitizer";
#endif
  std::mt19937_64 g(43);
  const int n = 20000;
  const std::vector<double> x = Uniform(n, 0, 10, g), y = Uniform(n, 0, 10, g), q(n, 1.0);
  Shape shape;
  shape.N = shape.M = n, shape.W = 1;
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    std::vector<double> E(n);
    Options o;
    while (!stop) Sum(shape, q.data(), x.data(), y.data(), o, E.data(), nullptr);
  });
  int hung = 0, failed = 0;
  for (int k = 0; k < 30; ++k) {
    usleep(static_cast<useconds_t>(g() % 500));
    const pid_t child = fork();
    if (child == 0) {
      std::vector<double> E(n);
      Options o;
      o.threads = k % 2 ? 0 : 4;
      Sum(shape, q.data(), x.data(), y.data(), o, E.data(), nullptr);
      _exit(E[0] > 0 ? 0 : 1);
    }
    int status = 0;
    bool ended = false;
    for (int t = 0; t < 500 && !ended; ++t) {
      if (waitpid(child, &status, WNOHANG) == child) ended = true;
      else usleep(10000);
    }
    if (!ended) {
      ++hung;
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++failed;
    }
  }
  stop = true;
  busy.join();
  EXPECT_EQ(hung, 0);
  EXPECT_EQ(failed, 0);
}
#endif

// Calls from several host threads at once share the kept threads or start
// their own: each gets the sums it would get alone.
TEST(Threads, ConcurrentCallsGetTheirOwnSums) {
  std::mt19937_64 g(17);
  const int n = 30000;
  const std::vector<double> x = Uniform(n, 0, 100, g), y = Uniform(n, 0, 100, g);
  std::vector<std::vector<double>> q(4);
  for (auto& r : q) r = Uniform(n, -1, 1, g);
  Shape shape;
  shape.N = shape.M = n, shape.W = 1;
  Options o;
  o.threads = 4, o.gauss = true;
  std::vector<std::vector<double>> alone(4, std::vector<double>(n)), together = alone, G = alone;
  for (int k = 0; k < 4; ++k) Sum(shape, q[k].data(), x.data(), y.data(), o, alone[k].data(), G[k].data());
  std::vector<std::thread> callers;
  for (int k = 0; k < 4; ++k)
    callers.emplace_back([&, k] {
      for (int round = 0; round < 5; ++round)
        Sum(shape, q[k].data(), x.data(), y.data(), o, together[k].data(), G[k].data());
    });
  for (std::thread& t : callers) t.join();
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < n; ++j) ASSERT_NEAR(together[k][j], alone[k][j], 1e-9) << k << " " << j;
}

}  // namespace
}  // namespace erfcsum

namespace erfcsum {
namespace {

// Rows of weights of very different sizes each keep their own accuracy:
// scaling one row to keep its sums finite must not push the others below
// the normal range. And a result that overflows by less than its
// allowance is the largest double, not an infinity.
TEST(Rounding, EachRowKeepsItsOwnAccuracy) {
  struct Case {
    const char* name;
    std::vector<double> q;  // 2 x N, column-major
    std::vector<double> x, y;
  } cases[] = {
      {"1.2e307 beside 1e-10", {1.2e307, 1e-10}, {0.0}, {0.0, 1.5}},
      {"1e300 beside 1e-17", {1e300, 1e-17, 1e300, 1e-17}, {0.0, 0.25}, {0.0, 3.0}},
      {"1 beside subnormal weights", {1, 1e-310, 1, 1e-310, 1, 1e-310}, {0.0, 0.5, 1.0}, {0.3, 0.7}},
  };
  for (const Case& c : cases) {
    const std::int64_t N = static_cast<std::int64_t>(c.x.size()), M = static_cast<std::int64_t>(c.y.size());
    for (Method m : {Method::kAuto, Method::kSeries, Method::kWindowed, Method::kDirect}) {
      SCOPED_TRACE(std::string(c.name) + ", " + MethodName(m));
      Options o;
      o.tol = 1e-10, o.gauss = true, o.method = m;
      std::vector<double> E(2 * M), G(2 * M);
      Sum(c.q.data(), 2, c.x.data(), N, c.y.data(), M, o, E.data(), G.data());
      for (int r = 0; r < 2; ++r) {
        long double weight = 0;
        for (std::int64_t i = 0; i < N; ++i) weight += std::fabs(c.q[2 * i + r]);
        for (std::int64_t j = 0; j < M; ++j) {
          long double e = 0, g = 0;
          for (std::int64_t i = 0; i < N; ++i) {
            const long double z = static_cast<long double>(c.y[j]) - c.x[i];
            e += c.q[2 * i + r] * erfcl(z), g += c.q[2 * i + r] * expl(-z * z);
          }
          // A subnormal result can be no nearer than its own last bit.
          const long double allowed = o.tol * weight + 5e-324L;
          EXPECT_LE(fabsl(E[2 * j + r] - e), allowed) << "E row " << r << " target " << j;
          EXPECT_LE(fabsl(G[2 * j + r] - g), allowed) << "G row " << r << " target " << j;
        }
      }
    }
  }
  // Near the top of the range at a loose tol the series may overshoot
  // DBL_MAX by less than its allowance: a finite exact sum stays finite.
  const double q[3] = {-3.5072791759388537e307, -9.399015755119276e307, 1.3209533489507657e308};
  const double x[3] = {-2.06, -0.69, -2.88}, y[3] = {-3.35, -2.27, -0.68};
  for (Method m : {Method::kAuto, Method::kSeries, Method::kWindowed, Method::kDirect}) {
    Options o;
    o.tol = 0.5, o.method = m;
    double E[3];
    Sum(q, 1, x, 3, y, 3, o, E);
    for (double e : E) EXPECT_TRUE(std::isfinite(e)) << MethodName(m);
  }
}

}  // namespace
}  // namespace erfcsum
