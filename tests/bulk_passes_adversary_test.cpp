// The bulk apart's passes over the weights flag each row of non-negative
// weights on its own, beside rows of both signs, and bring those rows'
// results into [0, 2 sum q] for E and [0, sum q] for G. Left of every
// source E is the bulk's compensated weight twice and the tails' weight
// twice, added: with the bulk's weight three quarters of an ulp above a
// whole number (rounded up) and the tails' five eighths, that addition
// rounds to an ulp above 2 sum q, so a row whose flag is lost shows there.
// The other rows and targets are checked against sums of our own in long
// double.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "api/call.h"
#include "choice/choice.h"

namespace erfcsum {
namespace {

struct Points {
  int W = 1;
  std::vector<double> q, x, y;
};

// Half the sources on [0, 50] (the bulk), the others over [0, span] (the
// tails); targets a third on the bulk, a sixth left of every source, the
// others over the tails. Weights uniform, of both signs in row 1; each
// row's weights are set again once the bulk's ends are known (Weigh).
Points Layout(std::int64_t N, std::int64_t M, int W, double span, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0, 1);
  Points p;
  p.W = W;
  for (std::int64_t i = 0; i < N; ++i) {
    p.x.push_back(u(g) < 0.5 ? 50 * u(g) : span * u(g));
    for (int r = 0; r < W; ++r) p.q.push_back(r == 1 ? 2 * u(g) - 1 : u(g));
  }
  for (std::int64_t j = 0; j < M; ++j) {
    const double v = u(g), w = u(g);
    p.y.push_back(v < 1.0 / 3 ? 50 * w : v < 0.5 ? -1e5 * w - 100 : span * w);
  }
  return p;
}

// Row r non-negative and so weighed that left of every source its E, the
// bulk's weight B (n - 1 ones and 3/4 ulp of n - 1, so rounded up a whole
// ulp) twice plus the tails' weight T (5/8 ulp, on one tail source right
// of the bulk) twice, rounds an ulp above 2 (B + T) rounded: 2 (n - 1) +
// 3.25 ulp goes to 4 ulp, where 2 sum q is 2 (n - 1) + 2 ulp. Sources
// within [a, b] are the bulk's, the others the tails'.
void Weigh(Points* p, int r, double a, double b, double scale) {
  std::int64_t ones = -1, first = -1, right = -1;
  for (std::size_t i = 0; i < p->x.size(); ++i) {
    const bool in = p->x[i] >= a && p->x[i] <= b;
    ones += in;
    if (in && first < 0) first = static_cast<std::int64_t>(i);
    if (p->x[i] > b && right < 0) right = static_cast<std::int64_t>(i);
    p->q[i * p->W + r] = in ? scale : 0;
  }
  const double whole = static_cast<double>(ones) * scale, ulp = std::nextafter(whole, INFINITY) - whole;
  p->q[first * p->W + r] = 0.75 * ulp;
  p->q[right * p->W + r] = 0.625 * ulp;
}

// Sum of a row, compensated in long double.
long double RowSum(const Points& p, int r, bool absolute) {
  long double s = 0, c = 0;
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    const long double v = absolute ? std::fabs(p.q[i * p.W + r]) : p.q[i * p.W + r];
    const long double t = s + v;
    c += std::fabs(s) >= std::fabs(v) ? (s - t) + v : (v - t) + s;
    s = t;
  }
  return s + c;
}

// E and G at target y, pair by pair in long double; sources more than 12
// away count 0 or 2 (erfc(12) and exp(-144) are far below any bound).
void Exact(const Points& p, double y, std::vector<long double>* E, std::vector<long double>* G) {
  E->assign(p.W, 0), G->assign(p.W, 0);
  for (std::size_t i = 0; i < p.x.size(); ++i) {
    const long double t = static_cast<long double>(y) - p.x[i];
    if (t > 12) continue;
    const long double e = t < -12 ? 2 : std::erfc(t), h = t < -12 ? 0 : std::exp(-t * t);
    for (int r = 0; r < p.W; ++r) (*E)[r] += e * p.q[i * p.W + r], (*G)[r] += h * p.q[i * p.W + r];
  }
}

struct RangeCase {
  const char* name;
  int W;
  std::int64_t N;  // sources, half of them the tails'
  double span;     // of the tails
  int sort;        // the tails' targets walked by cell (over 2^16 tail sources): 0 or 1
  double tol;
  bool gauss;  // G as well as E
  int threads;
};

std::ostream& operator<<(std::ostream& s, const RangeCase& c) { return s << c.name; }

class BulkRows : public ::testing::TestWithParam<RangeCase> {};

TEST_P(BulkRows, NonNegativeRowsInRangeSignedRowsWithinBound) {
  const RangeCase& k = GetParam();
  const std::int64_t N = k.N, M = 60000;
  Points p = Layout(N, M, k.W, k.span, 17 + k.W);
  Options o;
  o.tol = k.tol, o.gauss = k.gauss, o.threads = k.threads;
  Shape s;
  s.N = N, s.M = M, s.W = k.W;
  const Choice plan = ChoiceOf(s, p.q.data(), p.x.data(), p.y.data(), o);
  ASSERT_TRUE(plan.bulk_ok) << "the fixture no longer takes the bulk apart";
  ASSERT_EQ(plan.bulk_sort, k.sort != 0) << "the fixture no longer walks the tails so";
  for (int r = 0; r < k.W; r += 2) Weigh(&p, r, plan.bulk.lo, plan.bulk.hi, r == 0 ? 1 : 0x1p-30);
  std::vector<double> E(M * k.W, NAN), G(M * k.W, NAN);
  const Report rep = Sum(s, p.q.data(), p.x.data(), p.y.data(), o, E.data(),
                         o.gauss ? G.data() : nullptr);
  ASSERT_EQ(rep.method, Method::kMixed) << "the bulk was not taken apart";
  ASSERT_TRUE(rep.plan.bulk.lo == plan.bulk.lo && rep.plan.bulk.hi == plan.bulk.hi) << "the weights moved the bulk";
  EXPECT_LE(rep.bound, k.tol);
  for (int r = 0; r < k.W; ++r) {
    if (r == 1) continue;  // both signs: no range
    const double top = static_cast<double>(RowSum(p, r, false));
    std::int64_t outside = 0;
    std::ostringstream first;
    first.precision(17);
    for (std::int64_t j = 0; j < M; ++j) {
      const double e = E[j * k.W + r], h = o.gauss ? G[j * k.W + r] : 0;
      if (!(e >= 0 && e <= 2 * top && h >= 0 && h <= top) && outside++ == 0)
        first << "y " << p.y[j] << ": E " << e << ", G " << h << ", sum q " << top;
    }
    EXPECT_EQ(outside, 0) << "row " << r << ", first " << first.str();
  }
  // Within the bound at every 97th target, every row.
  std::vector<long double> abs_q(k.W);
  for (int r = 0; r < k.W; ++r) abs_q[r] = RowSum(p, r, true);
  double worst = 0;
  std::vector<long double> e, h;
  for (std::int64_t j = 0; j < M; j += 97) {
    Exact(p, p.y[j], &e, &h);
    for (int r = 0; r < k.W; ++r) {
      const long double unit = abs_q[r] * rep.bound;
      worst = std::fmax(worst, static_cast<double>(std::fabs(E[j * k.W + r] - e[r]) / unit));
      if (o.gauss) worst = std::fmax(worst, static_cast<double>(std::fabs(G[j * k.W + r] - h[r]) / unit));
    }
  }
  EXPECT_LE(worst, 1) << "bound " << rep.bound;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BulkRows,
    ::testing::Values(RangeCase{"one_row_E", 1, 60000, 1e6, 0, 1e-6, false, 1},
                      RangeCase{"one_row_EG_four_threads", 1, 60000, 1e6, 0, 1e-3, true, 4},
                      RangeCase{"one_row_E_by_cell", 1, 140000, 1e8, 1, 1e-10, false, 1},
                      RangeCase{"three_rows_EG", 3, 60000, 1e6, 0, 1e-8, true, 1},
                      RangeCase{"three_rows_EG_by_cell_four_threads", 3, 140000, 1e6, 1, 1e-12, true, 4}),
    [](const ::testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace erfcsum
