// The windowed sum's pair budget on sparse points, in the walk for cells
// of few sources (one row, no three cells holding more than
// WindowGrid::kNarrowFrom sources) and in the general walk (one source
// more a cluster): a budget of exactly the pairs taken completes the sums,
// a quarter of them gives up.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "exec/exact.h"
#include "exec/problem.h"
#include "exact_sums.h"

namespace erfcsum {
namespace {

struct BudgetCase {
  const char* name;
  int per_cluster;    // sources a cluster
  bool sort_targets;  // else walked in their own order, results to reversed places
  int threads;
};

class WindowedBudget : public ::testing::TestWithParam<BudgetCase> {};

TEST_P(WindowedBudget, ExactPairsCompleteAQuarterGivesUp) {
  const BudgetCase k = GetParam();
  // Clusters 1000 apart, each of k.per_cluster sources within 1e-4 of its
  // place and 8 targets within 1 of it: cells are about 20 wide, so each
  // target's window holds its own cluster alone, within cut of it.
  constexpr int kClusters = 64, kTargets = 8;
  const double tol = 1e-10;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  ref::Data d;
  for (int c = 0; c < kClusters; ++c) {
    for (int i = 0; i < k.per_cluster; ++i) d.x.push_back(1000.0 * c + 1e-5 * i), d.q.push_back(u(rng));
    for (int j = 0; j < kTargets; ++j) d.y.push_back(1000.0 * c + u(rng));
  }
  const std::int64_t N = d.N(), M = d.M();
  const double pairs = static_cast<double>(M) * k.per_cluster;
  const ref::PairSums exact = ref::PairSumsAt(d, ref::AllTargets(d));
  std::vector<std::uint32_t> places(static_cast<std::size_t>(M));
  for (std::int64_t t = 0; t < M; ++t) places[t] = static_cast<std::uint32_t>(M - 1 - t);

  Problem pb;
  pb.N = N, pb.M = M, pb.W = 1, pb.q = d.q.data(), pb.x = d.x.data(), pb.y = d.y.data();
  PairOptions po;
  po.threads = k.threads, po.sort_targets = k.sort_targets;
  if (!k.sort_targets) po.places = places.data();
  const double cut = WindowCut(tol, true);
  std::vector<double> E(M, NAN), G(M, NAN);
  ASSERT_TRUE(WindowedSum(pb, cut, E.data(), G.data(), po, pairs)) << "a budget of every pair taken";
  // Each target's results from its place.
  std::vector<double> Et(M), Gt(M);
  for (std::int64_t t = 0; t < M; ++t) {
    const std::int64_t j = k.sort_targets ? t : places[t];
    Et[t] = E[j], Gt[t] = G[j];
  }
  EXPECT_LE(ref::Ratio(Et, exact.E, exact, tol), 1);
  EXPECT_LE(ref::Ratio(Gt, exact.G, exact, tol), 1);
  // About 30 blocks of pairs: a budget of a quarter runs out long before the last.
  EXPECT_FALSE(WindowedSum(pb, cut, E.data(), G.data(), po, pairs / 4)) << "a budget of a quarter of the pairs";
}

INSTANTIATE_TEST_SUITE_P(Clusters, WindowedBudget,
                         ::testing::Values(BudgetCase{"few_sixteen_sorted", 16, true, 1},
                                           BudgetCase{"few_sixteen_own_order_threads", 16, false, 4},
                                           BudgetCase{"few_one_own_order", 1, false, 1},
                                           BudgetCase{"general_seventeen_sorted", 17, true, 1},
                                           BudgetCase{"general_seventeen_own_order_threads", 17, false, 3}),
                         [](const ::testing::TestParamInfo<BudgetCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace erfcsum
