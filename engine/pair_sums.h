#pragma once

#include "erfc_sum_engine.h"

// Exact sums, pair by pair: the direct sum over every source, and the
// windowed sum over the sources within `cut` of each target, with the
// weights beyond counted as 2 (right) or 0 (left) and the Gaussian as 0.
// Their error is the rounding of the terms, a few units of 1e-16 per unit
// of sum(abs(q)), plus, windowed, erfc(cut) (and exp(-cut^2) for G).
namespace erfcsum {

struct PairOptions {
  int threads = 1;
  const kernels::Table* kernels = nullptr;  // null: the fastest the machine runs
};

void DirectSum(const Problem& pb, double* E, double* G, const PairOptions& options = PairOptions());
void WindowedSum(const Problem& pb, double cut, double* E, double* G,
                 const PairOptions& options = PairOptions());

// The smallest cut whose error per unit of sum(abs(q)) is at most b, for
// E, and for G too when gauss.
double WindowCut(double b, bool gauss);

}  // namespace erfcsum
