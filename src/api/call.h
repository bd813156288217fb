#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include <erfcsum/erfcsum.hpp>

#include "choice/choice.h"
#include "choice/parameters.h"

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

// E (and G when options.gauss) for data already in double: q W x N
// column-major, x and y of N and M values. Throws CallError.
Report Sum(const Shape& shape, const double* q, const double* x, const double* y,
           const Options& options, double* E, double* G);

}  // namespace erfcsum
