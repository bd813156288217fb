// Adversarial layouts for the bulk apart whose tails are heavy: dense
// crowds far apart (five, each 12% of the points) beside points tied at
// +-1e300 and points spread as sign * exp(690 u). The call takes one crowd
// as the bulk and sums the others, heavy with pairs, by a call of their
// own; where the choice finds no bulk, the windowed sum walks every pair of
// every crowd (1e10 pairs and more, minutes on one thread, where the bulk
// apart of the same layout with a few more or fewer targets takes a
// fraction of a second).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "api/call.h"
#include "choice/choice.h"

namespace {

using erfcsum::Choice;
using erfcsum::Method;
using erfcsum::Options;
using erfcsum::Shape;

struct CrowdsCase {
  std::int64_t N, M;
  unsigned seed;
};

// x fully, then y fully, from one generator.
void Crowds(std::mt19937_64& g, std::int64_t n, std::vector<double>* v) {
  const double lo[5] = {0, 1e7, 1e14, -1e21, 1e28}, width[5] = {2, 5, 3, 8, 1};
  std::uniform_real_distribution<double> U(0, 1);
  v->resize(static_cast<std::size_t>(n));
  for (auto& p : *v) {
    const double c = U(g);
    const int k = static_cast<int>(c / 0.12);
    if (k < 5) {
      p = lo[k] + width[k] * U(g);
    } else if (c < 0.65) {
      p = U(g) < 0.5 ? -1e300 : 1e300;
    } else {
      const double s = U(g) < 0.5 ? -1 : 1;
      p = s * std::exp(690 * U(g));
    }
  }
}

TEST(NestAdversary, CrowdsFarApartAreTakenApartNotWalkedPairByPair) {
  // M of 2e5, 3e5 and 1e6 took the bulk apart; these did not.
  const CrowdsCase cases[] = {
      {1000000, 100000, 1},
      {1000000, 400000, 1},
      {1000000, 500000, 1},
  };
  for (const CrowdsCase& k : cases) {
    SCOPED_TRACE(testing::Message() << "N=" << k.N << " M=" << k.M << " seed=" << k.seed);
    std::mt19937_64 g(k.seed);
    std::vector<double> x, y;
    Crowds(g, k.N, &x);
    Crowds(g, k.M, &y);
    const std::vector<double> q(static_cast<std::size_t>(k.N), 1.0);
    Options o;
    o.tol = 1e-10;
    o.threads = 1;
    Shape shape;
    shape.N = k.N, shape.M = k.M, shape.W = 1;
    const Choice c = erfcsum::ChoiceOf(shape, q.data(), x.data(), y.data(), o);
    EXPECT_TRUE(c.bulk_ok);
    EXPECT_EQ(static_cast<int>(c.method), static_cast<int>(Method::kMixed));
    // Its tails are a call of their own, which takes the next crowds apart
    // (0.13 to 0.19 s each, against over 100 s walked). What that call
    // costs is foreseen as half the tails' walk at most, seconds here:
    // the plan's figure is no sure measure of it, and is not asked of.
    EXPECT_TRUE(c.bulk.Heavy(static_cast<double>(k.N + k.M)));
  }
}

}  // namespace
