#pragma once

#include <erfcsum/erfcsum.hpp>

#include "exec/series.h"

// Which method sums a call fastest: the direct sum, the windowed sum or
// the series engine, from a model of each one's time whose constants were
// measured with bench/methods_bench (nanoseconds on one core with AVX2).
namespace erfcsum {

struct Choice {
  Method method = Method::kSeries;
  Series series;         // valid when series_ok
  bool series_ok = false;
  bool dense = false;    // the series' drive: rows for every interval, or sorted points
  int rows = 1;          // the rows of weights it was chosen for
  double cut = 0;        // of the windowed sum
  double pairs = 0;      // the windowed sum's pairs, as foreseen (0: not counted)
  double seconds[4] = {0, 0, 0, 0};  // predicted, by Method; 0 when not costed
  // Error bound per unit of sum(abs(q)), rounding included, by Method.
  double bound[4] = {0, 0, 0, 0};
};

struct ChoiceInput {
  double tol = 1e-10;
  bool gauss = false;
  int threads = 1;
  Method forced = Method::kAuto;
};

// pb.lo and pb.hi must hold the extremes of all points; N, M > 0. A forced
// method is costed, and taken, alone (series_ok tells whether it can run).
Choice ChooseMethod(const ChoiceInput& in, const Problem& pb);

}  // namespace erfcsum
