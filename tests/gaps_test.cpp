// Groups of points far apart, moved together before they are summed,
// against sums of our own in long double: clusters on both sides of 0 and
// across it, all below it, far from it (where a move that rounds would
// show), points in the gaps that the sample skips (groups then grow and
// merge), gaps just wide enough; E, G and both, rows, threads.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "api/call.h"
#include "fixtures.h"

namespace erfcsum {
namespace {

using ref::Data;
using ref::PairSums;
using ref::ShapeOf;

struct Row {
  std::string name;
  std::vector<double> centres;
  double width;  // of each cluster, normal
  std::vector<double> strays;  // points of both kinds besides, at places no sample takes
  bool moved;  // the moved points take the dense drive
};

// n points of each kind about the centres, the strays at odd places.
Data Clusters(const Row& r, std::int64_t n, int W, std::mt19937_64& g) {
  std::normal_distribution<double> z(0, 1);
  std::uniform_real_distribution<double> u(-1, 1);
  Data d;
  d.W = W;
  for (std::int64_t i = 0; i < n; ++i) {
    d.x.push_back(r.centres[g() % r.centres.size()] + r.width * z(g));
    d.y.push_back(r.centres[g() % r.centres.size()] + r.width * z(g));
  }
  for (std::size_t k = 0; k < r.strays.size(); ++k) {
    d.x[7 + 13 * k] = r.strays[k];
    d.y[11 + 17 * k] = r.strays[k];
  }
  for (std::int64_t i = 0; i < n * W; ++i) d.q.push_back(u(g));
  return d;
}

TEST(GapsApart, GroupsMovedTogetherMeetTheBound) {
  std::vector<double> twenty;
  for (int c = 0; c < 20; ++c) twenty.push_back(1e8 * std::fmod(c * 0.6180339887498949, 1.0));
  const std::vector<Row> rows = {
      {"20 clusters over 1e8", twenty, 0.5, {}, true},
      {"both sides of 0, one across it", {-3e7, -1e5, 0, 2e4, 5e6}, 1, {}, true},
      {"all below 0", {-1e8, -4e7, -9e6, -3e4, -1.5e3}, 0.5, {}, true},
      {"none across 0, the nearest above it", {-5e6, -2e3, 1500, 8e5}, 0.5, {}, true},
      {"far from 0", {1e12, 1e12 + 3e6, 1e12 + 9e6, 1e12 + 2e7}, 0.5, {}, true},
      {"strays beside the clusters", {0, 1e6, 2e6, 3e6}, 0.5, {-60, 1e6 + 30, 1e6 + 75, 2e6 - 300, 3e6 + 100}, true},
      {"strays in the middle of the gaps", {0, 1e6, 2e6, 3e6}, 0.5, {5e5, 1.5e6, 2.5e6, -1e6}, false},
      {"gaps just over the least", {0, 1100, 2200, 3300, 1e7}, 0.5, {}, false},
      {"past the slots' resolution", {1e17, 1e17 + 1e5, 1e17 + 5e5}, 0.5, {}, false},
      // Places of 256: a gap of 40 added to an edge rounds away.
      {"places wider than the gap", {0x1p60, 0x1p60 + 3e8, 0x1p60 + 6e8, 0x1p60 + 9e8}, 2000, {}, false},
  };
  std::mt19937_64 g(41);
  for (const Row& r : rows)
    for (int W : {1, 3}) {
      const Data d = Clusters(r, 12000, W, g);
      std::vector<std::size_t> at;
      for (std::size_t j = 0; j < d.y.size(); j += 31) at.push_back(j);
      for (std::size_t k = 0; k < r.strays.size(); ++k) at.push_back(11 + 17 * k);
      // Each cluster's outermost targets, which meet the next group first
      // once the groups are moved.
      std::vector<std::size_t> least(r.centres.size(), 0), most(r.centres.size(), 0);
      for (std::size_t j = 0; j < d.y.size(); ++j) {
        std::size_t c = 0;
        for (std::size_t k = 1; k < r.centres.size(); ++k)
          if (std::fabs(d.y[j] - r.centres[k]) < std::fabs(d.y[j] - r.centres[c])) c = k;
        if (d.y[j] < d.y[least[c]] || std::fabs(d.y[least[c]] - r.centres[c]) > 50 * r.width) least[c] = j;
        if (d.y[j] > d.y[most[c]] || std::fabs(d.y[most[c]] - r.centres[c]) > 50 * r.width) most[c] = j;
      }
      at.insert(at.end(), least.begin(), least.end());
      at.insert(at.end(), most.begin(), most.end());
      const PairSums exact = ref::NearSumsAt(d, at);
      for (int kind = 0; kind < 3; ++kind)
        for (int threads : {1, 4}) {
          Options o;
          o.tol = 1e-10, o.threads = threads;
          o.gauss = kind > 0, o.erfc = kind < 2;
          std::vector<double> E(d.y.size() * W, NAN), G(d.y.size() * W, NAN);
          const Report rep = Sum(ShapeOf(d), d.q.data(), d.x.data(), d.y.data(), o, o.erfc ? E.data() : nullptr,
                                 o.gauss ? G.data() : nullptr);
          const std::string what = r.name + ", W " + std::to_string(W) + ", kind " + std::to_string(kind) +
                                   ", threads " + std::to_string(threads);
          if (o.erfc) {
            EXPECT_LE(ref::Ratio(E, exact.E, exact, rep.bound), 1.0) << what;
          }
          if (o.gauss) {
            EXPECT_LE(ref::Ratio(G, exact.G, exact, rep.bound), 1.0) << what;
          }
          if (r.moved) {
            EXPECT_EQ(rep.plan.drive, EngineOptions::kDense) << what;
          }
        }
    }
}

}  // namespace
}  // namespace erfcsum
