#pragma once

#include <cstdint>

#include <erfcsum/erfcsum.hpp>

// The checks of erfcsum_tol's arguments as every host hands them over,
// with their messages and identifiers: hosts describe their arguments,
// convert the data to double and pass them to erfcsum::Sum, and map an
// erfcsum::Error onto their own kind of error.
namespace erfcsum {

// What a host says of one argument.
struct ArgInfo {
  enum Kind { kNumeric, kLogical, kChar, kOther } kind = kOther;
  bool complex = false;
  bool sparse = false;
  std::int64_t rows = 0, cols = 0;  // cols: all dimensions past the first
  int dims = 2;
};

// The numbers of a call, and the shape of E and G: W x M when W != 1,
// else the shape of y.
struct ArgShape {
  std::int64_t N = 0, M = 0;
  int W = 1;
  std::int64_t out_rows = 0, out_cols = 0;
};

// q: N weights, or a W x N matrix of W rows; x: N points; y: M points.
ArgShape CheckPoints(const ArgInfo& q, const ArgInfo& x, const ArgInfo& y);
// A real numeric scalar in [kSmallestTol, 1).
double CheckTol(const ArgInfo& info, double value);
// A whole number from 0 to kMaxThreads; 0 stands for AvailableThreads(),
// which is what is returned then.
int CheckThreads(const ArgInfo& info, double value);

}  // namespace erfcsum
