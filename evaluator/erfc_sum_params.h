#pragma once

#include "bounds.h"

// The parameters of the ten-input erfcsum for a tolerance, within its
// limits (erfc_sum_limits.h) and at the least predicted cost: the chooser
// behind erfcsum_params. It shares with the engine behind erfcsum_tol only
// the approximation's bounds.
namespace erfcsum {

// Parameters of the ten-input erfcsum, within its limits, at the least
// predicted cost; false when none fits.
struct PinnedParams {
  int p = 0;
  double h = 0, rx = 0;
  int n = 0;
  double K = 0;     // intervals
  double cost = 0;  // predicted, in sine/cosine pairs
  Bound bound{};
};
constexpr double kPinnedRounding = 1e-14;
constexpr double kPinnedSmallestTol = 1e-13;
bool ChoosePinned(double tol, double spread, double N, double M, PinnedParams* out);

}  // namespace erfcsum
