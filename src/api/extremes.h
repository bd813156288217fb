#pragma once

#include <cstdint>

// The pass over the inputs that every call makes first: their extremes,
// and whether every value is finite.
namespace erfcsum {

// lo = min(lo, v[i]), hi = max(hi, v[i]); false when a value is not finite.
bool Bounds(const double* v, std::int64_t count, double* lo, double* hi, int threads = 1);
// The same for `arrays` arrays at once: lo[a], hi[a] widened by v[a] and
// finite[a] cleared when one of its count[a] values is not.
void BoundsOf(int arrays, const double* const* v, const std::int64_t* count, double* lo,
              double* hi, bool* finite, int threads);

}  // namespace erfcsum
