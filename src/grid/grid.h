#pragma once

#include <cmath>
#include <cstdint>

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

// The interval of v counted from k_lo, clamped to [0, last]: values between
// the extremes lie there already, and the clamp keeps any other inside the
// table the key indexes, one not a number too (a sample taken before the
// points are checked may hold one).
inline std::int64_t GridKey(double v, double inv_w, double k_lo, double last) {
  const double k = GridIndex(v, inv_w) - k_lo;
  return static_cast<std::int64_t>(!(k >= 0) ? 0 : k > last ? last : k);
}

}  // namespace erfcsum
