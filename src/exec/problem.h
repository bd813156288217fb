#pragma once

#include <cmath>
#include <cstdint>

namespace erfcsum {

// What every method sums: W rows of weights of N sources, and M targets.
struct Problem {
  std::int64_t N = 0, M = 0;  // below 2^32
  int W = 1;
  const double* q = nullptr;  // W x N, column-major: q[s + W i]
  const double* x = nullptr;  // N finite points
  const double* y = nullptr;  // M finite points
  // Smallest and largest of all points, when the caller knows them.
  double lo = NAN, hi = NAN;
};

}  // namespace erfcsum
