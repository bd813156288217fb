// The bulk apart's inner targets (more than cut inside the bulk [a, b]:
// given the tails' weights right of b twice, and not walked) against sums
// of our own in long double. Heavy tail sources one ulp beyond a and b,
// with targets one ulp more than cut inside: their error is then all but
// erfc(cut) (or exp(-cut^2)) of the heavy weight, what the bound allows and
// no more, so an inner test off by a little or a tail weight counted on the
// wrong side shows. Targets on a + cut and b - cut and one ulp either side,
// rows of both signs, E, G or both, tails walked by cell or in their own
// order, inner targets an eighth of all and one fewer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/call.h"
#include "choice/choice.h"
#include "fixtures.h"

namespace erfcsum {
namespace {

using ref::Data;
using ref::PairSums;
using ref::ShapeOf;

// Half the sources on [0, 50] (bulk share), the rest over [0, 1e6]
// (layout 0); Cauchy (1); lognormal, sigma 3.5 (2); 99% normal and 1%
// over [-1e6, 1e6] (3). Targets alike, `share` of them on [0, 50] in
// layout 0.
Data Layout(int layout, double bulk, double share, std::int64_t N, std::int64_t M, int W, int weights,
            std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0, 1);
  std::normal_distribution<double> n(0, 1);
  std::cauchy_distribution<double> cauchy(0, 1);
  auto point = [&](double s) {
    switch (layout) {
      case 0: return u(rng) < s ? 50 * u(rng) : 1e6 * u(rng);
      case 1: return cauchy(rng);
      case 2: return std::exp(3.5 * n(rng));
      default: return u(rng) < 0.01 ? 2e6 * u(rng) - 1e6 : n(rng);
    }
  };
  Data d;
  d.W = W;
  for (std::int64_t i = 0; i < N; ++i) {
    d.x.push_back(point(bulk));
    for (int r = 0; r < W; ++r) {
      d.q.push_back(weights == 1 ? u(rng) : r == 1 ? -1e3 * u(rng) : r == 2 ? 1e-3 * (2 * u(rng) - 1) : 2 * u(rng) - 1);
    }
  }
  for (std::int64_t j = 0; j < M; ++j) d.y.push_back(point(share));
  return d;
}

struct Ratios {
  double ratio = 0, bound = 0;
  Method method = Method::kAuto;
};

Ratios Checked(const Data& d, Options o, const PairSums& exact) {
  const Shape s = ShapeOf(d);
  std::vector<double> E(s.M * d.W, NAN), G(s.M * d.W, NAN);
  const Report rep = Sum(s, d.q.data(), d.x.data(), d.y.data(), o, o.erfc ? E.data() : nullptr,
                         o.gauss ? G.data() : nullptr);
  Ratios r;
  if (o.erfc) r.ratio = std::fmax(r.ratio, ref::Ratio(E, exact.E, exact, rep.bound));
  if (o.gauss) r.ratio = std::fmax(r.ratio, ref::Ratio(G, exact.G, exact, rep.bound));
  r.bound = rep.bound, r.method = rep.method;
  return r;
}

struct InnerCase {
  const char* name;
  int layout;
  double bulk;  // share of the sources on [0, 50] (layout 0)
  std::int64_t N, M;
  int W;
  double tol;
  int kinds;    // 0 E, 1 E and G, 2 G alone
  int weights;  // 0 rows of both signs and magnitudes, 1 non-negative
  int heavy;    // 1 heavy sources just right of b, 2 just left of a
  int sort;     // the plan's bulk_sort asked for: 0 or 1, -1 either
};

std::ostream& operator<<(std::ostream& s, const InnerCase& c) { return s << c.name; }

class BulkInner : public ::testing::TestWithParam<InnerCase> {};

TEST_P(BulkInner, HeavyTailsOneUlpBeyondCut) {
  const InnerCase& k = GetParam();
  Data d = Layout(k.layout, k.bulk, 0.5, k.N, k.M, k.W, k.weights, 91 + 7 * k.layout + k.W);
  Options o;
  o.tol = k.tol, o.gauss = k.kinds > 0, o.erfc = k.kinds != 2, o.threads = 1;
  const Shape s = ShapeOf(d);
  const Choice plan = ChoiceOf(s, d.q.data(), d.x.data(), d.y.data(), o);
  ASSERT_TRUE(plan.bulk_ok) << "the fixture no longer takes the bulk apart";
  if (k.sort >= 0) {
    ASSERT_EQ(plan.bulk_sort, k.sort != 0) << "the fixture no longer walks the tails so";
  }
  const double a = plan.bulk.lo, b = plan.bulk.hi, cut = plan.cut, up = INFINITY, down = -INFINITY;
  // The heavy weight, a thousand times all others together, one ulp
  // beyond the end it is on; light sources on a and b and beyond them.
  const double heavy = 1e3 * static_cast<double>(k.N) * (k.W > 1 ? 1e3 : 1);
  const double at_end = k.heavy == 1 ? std::nextafter(b, up) : std::nextafter(a, down);
  std::int64_t put = 0;
  auto source = [&](double v, double w) {
    const std::int64_t i = 3 + 7 * put++;
    d.x[i] = v;
    for (int r = 0; r < k.W; ++r) d.q[i * k.W + r] = r == 1 && k.weights != 1 ? -w : w;
  };
  for (int rep = 0; rep < 8; ++rep) source(at_end, heavy / 8);
  for (const double v : {a, b, std::nextafter(a, down), std::nextafter(b, up), a - 1e-9, b + 1e-9}) source(v, 1);
  // Targets one ulp more than cut inside (inner: not walked), on cut, one
  // ulp less and further within it (walked: the heavy weight is within
  // cut of them), and further in.
  const std::vector<double> targets = {
      std::nextafter(a + cut, up), std::nextafter(b - cut, down), a + cut, b - cut, std::nextafter(a + cut, down),
      std::nextafter(b - cut, up), a + cut * (1 + 1e-9), b - cut * (1 + 1e-9), a + cut * (1 - 1e-9),
      b - cut * (1 - 1e-9), a + 0.99 * cut, b - 0.99 * cut, a + 0.9 * cut, b - 0.9 * cut, a + 0.5 * cut,
      b - 0.5 * cut, a + 2 * cut, b - 2 * cut, 0.5 * (a + b), a, b, a - cut, b + cut};
  std::vector<std::size_t> at;
  for (std::size_t e = 0; e < 2 * targets.size(); ++e) {
    const std::size_t j = 5 + 11 * e;
    d.y[j] = targets[e % targets.size()];
    at.push_back(j);
  }
  const Choice again = ChoiceOf(s, d.q.data(), d.x.data(), d.y.data(), o);
  ASSERT_TRUE(again.bulk_ok && again.bulk.lo == a && again.bulk.hi == b && again.cut == cut)
      << "the points put in changed the plan";
  std::int64_t inner = 0;
  for (const double v : d.y) inner += v - a > cut && b - v > cut;
  ASSERT_GE(inner * 8, k.M) << "the inner targets are too few to go unwalked";
  for (std::size_t j = 0; j < d.y.size(); j += d.y.size() / 200) at.push_back(j);
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  const PairSums exact = ref::NearSumsAt(d, at);
  for (const int threads : {1, 4}) {
    o.threads = threads;
    const Ratios r = Checked(d, o, exact);
    EXPECT_LE(r.ratio, 1) << threads << " threads, ran " << MethodName(r.method) << ", bound " << r.bound;
    EXPECT_LE(r.bound, k.tol);
    if (threads == 1) {
      EXPECT_EQ(r.method, Method::kMixed) << "the bulk was not taken apart";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BulkInner,
    ::testing::Values(InnerCase{"halves_E_right", 0, 0.5, 100000, 100000, 1, 1e-10, 0, 0, 1, 0},
                      InnerCase{"halves_G_alone_left", 0, 0.5, 100000, 100000, 1, 1e-6, 2, 0, 2, 0},
                      InnerCase{"halves_EG_rows3_right", 0, 0.5, 100000, 100000, 3, 1e-12, 1, 0, 1, -1},
                      InnerCase{"halves_nonnegative_E_right", 0, 0.5, 100000, 100000, 1, 1e-3, 0, 1, 1, 0},
                      InnerCase{"tails_by_cell_EG_rows2_left", 0, 0.3, 100000, 100000, 2, 1e-8, 1, 0, 2, 1},
                      InnerCase{"cauchy_E_rows2_right", 1, 0, 100000, 100000, 2, 1e-11, 0, 0, 1, -1},
                      InnerCase{"lognormal_nonnegative_EG_right", 2, 0, 100000, 100000, 1, 1e-5, 1, 1, 1, -1},
                      InnerCase{"normal_wide_G_alone_left", 3, 0, 100000, 100000, 1, 1e-3, 2, 0, 2, -1}),
    [](const ::testing::TestParamInfo<InnerCase>& i) { return std::string(i.param.name); });

// Inner targets an eighth of all (not walked) and one fewer (all walked):
// both sides of the threshold give the same sums within the bound.
TEST(BulkInnerShare, EighthAndOneFewer) {
  const std::int64_t N = 100000, M = 100000;
  const Data base = Layout(0, 0.5, 0.135, N, M, 1, 0, 7);
  Options o;
  o.tol = 1e-9, o.gauss = true, o.threads = 1;
  const Shape s = ShapeOf(base);
  const Choice plan = ChoiceOf(s, base.q.data(), base.x.data(), base.y.data(), o);
  ASSERT_TRUE(plan.bulk_ok) << "the fixture no longer takes the bulk apart";
  const double a = plan.bulk.lo, b = plan.bulk.hi, cut = plan.cut;
  auto inner = [&](double v) { return v - a > cut && b - v > cut; };
  for (const std::int64_t want : {(M + 7) / 8, (M + 7) / 8 - 1}) {
    Data d = base;
    // Inner targets moved out to the tails (or tail targets in), at places
    // the plan's samples skip, to exactly `want` of them.
    std::int64_t have = 0;
    for (const double v : d.y) have += inner(v);
    std::mt19937_64 rng(want);
    std::uniform_real_distribution<double> u(0, 1);
    for (std::int64_t j = 2; have != want && j < M; ++j) {
      if (j % 97 == 0 || j % 98 == 0 || j % 196 == 0 || j % 1024 == 0) continue;
      if (have > want && inner(d.y[j])) {
        d.y[j] = 2e5 + 1e5 * u(rng), --have;
      } else if (have < want && d.y[j] > 1e3) {
        d.y[j] = 0.5 * (a + b) + 5 * (u(rng) - 0.5), ++have;
      }
    }
    ASSERT_EQ(have, want);
    const Choice again = ChoiceOf(s, d.q.data(), d.x.data(), d.y.data(), o);
    ASSERT_TRUE(again.bulk_ok && again.bulk.lo == a && again.bulk.hi == b) << "the moves changed the plan";
    std::vector<std::size_t> at;
    for (std::size_t j = 0; j < d.y.size(); j += 331) at.push_back(j);
    const PairSums exact = ref::NearSumsAt(d, at);
    for (const int threads : {1, 4}) {
      o.threads = threads;
      const Ratios r = Checked(d, o, exact);
      EXPECT_LE(r.ratio, 1) << want << " inner, " << threads << " threads, ran " << MethodName(r.method);
    }
  }
}

}  // namespace
}  // namespace erfcsum
