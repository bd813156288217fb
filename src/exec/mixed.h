#pragma once

#include <cmath>
#include <cstdint>

#include "choice/parameters.h"
#include "exec/problem.h"

// The mixed sum: the sums are linear in the sources, so sources where they
// crowd are summed by the series and the others exactly, each part to its
// own bound. On the windowed sum's cells (at least cut wide, sources and
// targets sorted by cell) a cell is heavy when its sources' pairs with the
// targets of the cells beside it would cost more than the series; runs of
// heavy cells close together make groups, and each group's sources are
// summed by the series (EngineSum) at the targets within reach of them:
// (n + 1) w and a cell beyond the group's cells. Further targets see them
// as 0 or 2, as the series' far field does, and no target is in the reach
// of two groups. The other sources are summed as the windowed sum does:
// exactly within the target's cell and the two beside it, as 0 or 2 beyond.
//
// Its error per unit of sum(abs(q)) is at most the larger of the series'
// bound and the windowed sum's, plus kMixedRounding for the parts' sums
// (the groups' results added to the light part, and their weights' twice).
namespace erfcsum {

struct PairOptions;

constexpr double kMixedRounding = 16 * 0x1p-53;

// A group: its sources' cells [ca, cb], the cells [ta, tb] of the targets
// in its reach.
struct MixedGroup {
  std::int64_t ca, cb, ta, tb;
};

// Whether a cell is heavy, and the reach of a group in cells: from the
// costs of the kernels that run (choice/choice.cpp).
struct MixedCosts {
  MixedCosts(const Series& s, int W, bool gauss, double cell_width);
  bool Heavy(double sources, double targets) const {
    return sources > 0 && targets > 0 && sources * targets * pair > sources * moment + targets * target + table;
  }
  double pair, moment, target, table;
  std::int64_t reach;
};

void MixedSum(const Series& s, double cut, const Problem& pb, double* E, double* G,
              const PairOptions& options);

}  // namespace erfcsum
