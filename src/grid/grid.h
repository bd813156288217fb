#pragma once

#include <cmath>

// The one rule for which interval of the series' grid holds a value: the
// grid of width w is anchored at 0, and v lies in interval floor(v / w),
// taken as floor(v * inv_w) with inv_w = 1 / w. Every place that files a
// point (the kernels, both drives, the plan's counts, the tests'
// references) uses this function or, in the vector kernels, its exact
// lane-wise form. The rule is monotone in v (a product with a positive
// constant and floor both are), so points between lo and hi get indices
// between GridIndex(lo) and GridIndex(hi): that is what keeps every key
// of a table built from the extremes inside it.
namespace erfcsum {

inline double GridIndex(double v, double inv_w) { return std::floor(v * inv_w); }

}  // namespace erfcsum
