#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace erfcsum {

// Keys in the order of the doubles they stand for (not a number aside),
// and back.
inline std::uint64_t OrderKey(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b >> 63 ? ~b : b | std::uint64_t{1} << 63;
}
inline double FromOrderKey(std::uint64_t k) {
  const std::uint64_t b = k >> 63 ? k & ~(std::uint64_t{1} << 63) : ~k;
  double v;
  std::memcpy(&v, &b, sizeof v);
  return v;
}

// Stable LSD radix sort of the count values of a by bits [shift, shift +
// bits) of key(value), in the fewest passes of at most 11 bits, the bits
// split evenly among them (fewer buckets a pass keep its writes within
// the first-level cache); every pass reads and writes in order, and one
// read up front counts the buckets of every pass. spare holds count
// values too; the sorted values end in the one of the two that is
// returned.
template <typename T, typename Key>
T* RadixSort(T* a, T* spare, std::size_t count, int shift, int bits, Key key) {
  constexpr int kMost = 11;
  const int passes = (bits + kMost - 1) / kMost;
  if (passes == 0) return a;
  const int digit = (bits + passes - 1) / passes;
  const std::size_t buckets = std::size_t{1} << digit;
  // Pass p's bits: digit of them, the last pass only those left, so that
  // no bit beyond the range takes part.
  auto mask = [&](int p) { return (std::uint64_t{1} << std::min(digit, bits - p * digit)) - 1; };
  std::vector<std::size_t> next(passes * buckets, 0);  // on the heap: up to 6 passes of 2048
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t k = static_cast<std::uint64_t>(key(a[i])) >> shift;
    for (int p = 0; p < passes; ++p) ++next[p * buckets + ((k >> (p * digit)) & mask(p))];
  }
  for (int p = 0; p < passes; ++p) {
    std::size_t at = 0;
    std::size_t* to = next.data() + p * buckets;
    for (std::size_t d = 0; d < buckets; ++d) {
      const std::size_t n = to[d];
      to[d] = at, at += n;
    }
    const int s = shift + p * digit;
    const std::uint64_t m = mask(p);
    for (std::size_t i = 0; i < count; ++i) spare[to[(static_cast<std::uint64_t>(key(a[i])) >> s) & m]++] = a[i];
    std::swap(a, spare);
  }
  return a;
}

}  // namespace erfcsum
