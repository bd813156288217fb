#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <erfcsum/erfcsum.hpp>

#include "choice/choice.h"
#include "choice/parameters.h"
#include "exec/series.h"

// One call, behind the public Sum and Plan: the checks of the data, the
// choice of method and parameters, and the sums, with what ran.
namespace erfcsum {

// The public API's error, as the hosts catch it.
using CallError = Error;

// The numbers of a call: N sources, M targets, W rows of weights.
struct Shape {
  std::int64_t N = 0, M = 0;
  int W = 1;
};

// What ran, and what the plan foresaw.
struct Report {
  Method method = Method::kSeries;
  Choice plan;
  double bound = 0;  // of the error per unit of sum(abs(q)), rounding included
  double seconds = 0;
  int threads = 1;   // that ran the sums
};

// What Sum would run, with the predicted seconds of every method (of the
// forced one alone when one is forced). Throws CallError as Sum does.
Choice ChoiceOf(const Shape& shape, const double* q, const double* x, const double* y,
                const Options& options);

// Large calls of one row of weights guess the extremes of x and y from a
// sample of them (every GuessStep(count)-th value and the last), widened,
// where the sample ends as evenly spread points end; the dense drive then
// finds the true ones as it reads the points. False where no guess is
// taken.
std::int64_t GuessStep(std::int64_t count);
bool GuessExtremes(const Shape& shape, const double* x, const double* y, PointExtremes* guess);

// Points that a call moved itself (groups far apart, moved together):
// finite, within [lo, hi], and not to be moved again.
struct Moved {
  double lo, hi;
};

// E (and G when options.gauss) for data already in double: q W x N
// column-major, x and y of N and M values. Throws CallError.
Report Sum(const Shape& shape, const double* q, const double* x, const double* y,
           const Options& options, double* E, double* G, const Moved* moved = nullptr);

}  // namespace erfcsum
