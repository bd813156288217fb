#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <erfcsum/erfcsum.hpp>

#include "choice/choice.h"
#include "choice/parameters.h"

// One call of erfcsum_tol, as every host hands it over: the checks, their
// messages and identifiers, the choice of method and parameters, and the
// sums. Hosts describe their arguments, convert the data to double and map
// a CallError onto their own kind of error.
namespace erfcsum {

// The public API's error, as the hosts catch it.
using CallError = Error;

// What a host says of one argument.
struct ArgInfo {
  enum Kind { kNumeric, kLogical, kChar, kOther } kind = kOther;
  bool complex = false;
  bool sparse = false;
  std::int64_t rows = 0, cols = 0;  // cols: all dimensions past the first
  int dims = 2;
};

struct Shape {
  std::int64_t N = 0, M = 0;
  int W = 1;
  // E and G: W x M when W > 1, else the shape of y.
  std::int64_t out_rows = 0, out_cols = 0;
};

// q: N weights, or a W x N matrix of W rows; x: N points; y: M points.
Shape CheckPoints(const ArgInfo& q, const ArgInfo& x, const ArgInfo& y);
// A real numeric scalar in [kEngineSmallestTol, 1).
double CheckTol(const ArgInfo& info, double value);
// A whole number from 0 to kMaxThreads; 0 stands for AvailableThreads(),
// which is what is returned then.
int CheckThreads(const ArgInfo& info, double value);

// What ran, and what the plan foresaw.
struct Report {
  Method method = Method::kSeries;
  Choice plan;
  double bound = 0;  // of the error per unit of sum(abs(q)), rounding included
  double seconds = 0;
};

// What Sum would run, with the predicted seconds of every method (of the
// forced one alone when one is forced). Throws CallError as Sum does.
Choice ChoiceOf(const Shape& shape, const double* q, const double* x, const double* y,
            const Options& options);

// E (and G when options.gauss) for data already in double: q W x N
// column-major, x and y of N and M values. Throws CallError.
Report Sum(const Shape& shape, const double* q, const double* x, const double* y,
           const Options& options, double* E, double* G);

}  // namespace erfcsum
