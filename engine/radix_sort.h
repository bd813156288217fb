#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace erfcsum {

// Stable LSD radix sort of idx by key, 11 bits a pass over the bits that
// vary; nothing is done for keys already in order.
inline void SortByKey(std::vector<std::uint64_t>& key, std::vector<std::uint32_t>& idx) {
  const std::size_t count = key.size();
  if (std::is_sorted(key.begin(), key.end())) return;
  std::uint64_t top = 0;
  for (std::uint64_t k : key) top |= k;
  int bits = 0;
  while (bits < 64 && (top >> bits) != 0) ++bits;
  std::vector<std::uint64_t> key2(count);
  std::vector<std::uint32_t> idx2(count);
  std::vector<std::size_t> next(2049);
  for (int shift = 0; shift < bits; shift += 11) {
    std::fill(next.begin(), next.end(), 0);
    for (std::uint64_t k : key) ++next[((k >> shift) & 2047) + 1];
    for (int d = 1; d <= 2048; ++d) next[d] += next[d - 1];
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = next[(key[i] >> shift) & 2047]++;
      key2[at] = key[i], idx2[at] = idx[i];
    }
    key.swap(key2), idx.swap(idx2);
  }
}

// An unsigned key in the order of the doubles (finite ones, -0 before 0).
inline std::uint64_t OrderedKey(double v) {
  std::uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  return u >> 63 ? ~u : u | 0x8000000000000000ULL;
}

// The places of count finite values in increasing order. They are sorted
// by a key of a few bits more than count needs, their place on an even
// scale from the smallest to the largest (a key that never decreases as the
// value grows), and then by value among equal keys: few passes, whatever
// the values' exponents.
inline std::vector<std::uint32_t> OrderOf(const double* v, std::int64_t count) {
  std::vector<std::uint32_t> order(count);
  for (std::int64_t i = 0; i < count; ++i) order[i] = static_cast<std::uint32_t>(i);
  if (count < 2) return order;
  const auto [lo, hi] = std::minmax_element(v, v + count);
  int bits = 4;
  while (bits < 60 && (std::int64_t{1} << (bits - 4)) < count) ++bits;
  const double top = static_cast<double>((std::uint64_t{1} << bits) - 1);
  const double scale = top / (*hi - *lo);
  std::vector<std::uint64_t> key(count);
  if (scale > 0 && scale < INFINITY) {
    for (std::int64_t i = 0; i < count; ++i) {
      const double k = (v[i] - *lo) * scale;
      key[i] = static_cast<std::uint64_t>(k < top ? k : top);
    }
  } else {
    // All equal, or a spread too small to scale: the values' own order.
    const std::uint64_t least = OrderedKey(*lo);
    for (std::int64_t i = 0; i < count; ++i) key[i] = OrderedKey(v[i]) - least;
  }
  SortByKey(key, order);
  for (std::int64_t a = 0, b; a < count; a = b) {
    for (b = a + 1; b < count && key[b] == key[a];) ++b;
    if (b - a > 1)
      std::stable_sort(order.begin() + a, order.begin() + b,
                       [&](std::uint32_t i, std::uint32_t j) { return v[i] < v[j]; });
  }
  return order;
}

}  // namespace erfcsum
