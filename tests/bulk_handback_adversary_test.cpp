// The bulk apart beside tails that reach far beyond what the series takes
// (out to 1e300), with a thin cluster of tail sources just right of the
// bulk, within cut of its targets, at places the choice's sample skips.
// The tails then hold more pairs than foreseen, and the call must not hand
// the bulk back: the series cannot take these points, so what it is handed
// to is a windowed sum of every pair of the bulk, hundreds of times the
// work of the plan (5e4 points: 1 to 3.5 s where the bulk apart without
// the cluster takes 0.01 s; 4e5 points: about 100 s against 0.12 s),
// where the cluster itself adds a few 1e6 pairs. Only what ran is asserted
// on, never its seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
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

struct HandBackCase {
  const char* name;
  std::int64_t N, M;
  int W;
  double tol;
  int kinds;    // 0 E, 1 E and G, 2 G alone
  int threads;  // 0: the library's choice
  int hidden;   // tail sources the sample skips, just right of the bulk
};

std::ostream& operator<<(std::ostream& s, const HandBackCase& c) { return s << c.name; }

class BulkHandBack : public ::testing::TestWithParam<HandBackCase> {};

TEST_P(BulkHandBack, ThinClusterBesideBulkKeepsTheBulkApart) {
  const HandBackCase& k = GetParam();
  std::mt19937_64 rng(static_cast<std::uint64_t>(k.N * 7 + k.W * 3 + k.kinds));
  std::uniform_real_distribution<double> u(0, 1);
  // Half the points on [0, 1], the others +-10^e for e over [3, 300].
  auto point = [&] {
    if (u(rng) < 0.5) return u(rng);
    const double s = u(rng) < 0.5 ? -1.0 : 1.0;
    return s * std::pow(10.0, 3 + 297 * u(rng));
  };
  Data d;
  d.W = k.W;
  for (std::int64_t i = 0; i < k.N; ++i) {
    d.x.push_back(point());
    for (int r = 0; r < k.W; ++r) d.q.push_back(u(rng));
  }
  for (std::int64_t j = 0; j < k.M; ++j) d.y.push_back(point());
  Options o;
  o.tol = k.tol, o.gauss = k.kinds > 0, o.erfc = k.kinds != 2, o.threads = k.threads;
  const Shape s = ShapeOf(d);
  const Choice plan = ChoiceOf(s, d.q.data(), d.x.data(), d.y.data(), o);
  ASSERT_TRUE(plan.bulk_ok) << "the fixture no longer takes the bulk apart";
  ASSERT_FALSE(plan.series_ok) << "the fixture's tails no longer keep the series from the whole";
  const double hi = plan.bulk.hi, cut = plan.cut;
  // The bulk's sample takes every ceil(N/512)-th source from the first:
  // places i with i % ceil(N/1024) > 1 are never among them.
  const std::int64_t ss = (k.N + 1023) / 1024;
  ASSERT_GT(ss, 2);
  for (std::int64_t i = 1, put = 0; put < k.hidden; ++i)
    if (i % ss > 1) d.x[i] = hi + cut * (0.05 + 0.1 * u(rng)), ++put;
  const Choice again = ChoiceOf(s, d.q.data(), d.x.data(), d.y.data(), o);
  ASSERT_TRUE(again.bulk_ok && again.bulk.lo == plan.bulk.lo && again.bulk.hi == hi && again.cut == cut)
      << "the cluster put in changed the plan";
  // Targets evenly taken, and the bulk's targets nearest the cluster.
  std::vector<std::size_t> at;
  for (std::size_t j = 0; j < d.y.size(); j += d.y.size() / 200) at.push_back(j);
  for (std::size_t j = 0, put = 0; j < d.y.size() && put < 50; ++j)
    if (d.y[j] > 0.9 && d.y[j] <= 1) at.push_back(j), ++put;
  std::sort(at.begin(), at.end());
  at.erase(std::unique(at.begin(), at.end()), at.end());
  const PairSums exact = ref::NearSumsAt(d, at);
  std::vector<double> E(s.M * d.W, NAN), G(s.M * d.W, NAN);
  const Report r = Sum(s, d.q.data(), d.x.data(), d.y.data(), o, o.erfc ? E.data() : nullptr,
                       o.gauss ? G.data() : nullptr);
  double ratio = 0;
  if (o.erfc) ratio = std::fmax(ratio, ref::Ratio(E, exact.E, exact, r.bound));
  if (o.gauss) ratio = std::fmax(ratio, ref::Ratio(G, exact.G, exact, r.bound));
  EXPECT_LE(ratio, 1) << "ran " << MethodName(r.method);
  EXPECT_LE(r.bound, k.tol);
  // Handed back, the call runs the windowed sum over all points.
  EXPECT_EQ(r.method, Method::kMixed) << "the bulk apart was handed back; ran " << MethodName(r.method);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, BulkHandBack,
    ::testing::Values(HandBackCase{"E_tol1e10", 50000, 50000, 1, 1e-10, 0, 0, 60},
                      HandBackCase{"EG_smallest_tol_four_threads", 50000, 50000, 1, 1e-13, 1, 4, 60},
                      HandBackCase{"G_alone_rows3", 50000, 60000, 3, 1e-10, 2, 0, 60},
                      HandBackCase{"E_tol1e4_one_thread", 60000, 40000, 1, 1e-4, 0, 1, 80}),
    [](const ::testing::TestParamInfo<HandBackCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace erfcsum
