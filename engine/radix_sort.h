#pragma once

#include <algorithm>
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

// The places of count finite values in increasing order (stable).
inline std::vector<std::uint32_t> OrderOf(const double* v, std::int64_t count) {
  std::vector<std::uint64_t> key(count);
  std::vector<std::uint32_t> order(count);
  for (std::int64_t i = 0; i < count; ++i) key[i] = OrderedKey(v[i]), order[i] = static_cast<std::uint32_t>(i);
  // Keys above the smallest: fewer bits to sort by.
  if (count > 0) {
    const std::uint64_t least = *std::min_element(key.begin(), key.end());
    for (std::uint64_t& k : key) k -= least;
  }
  SortByKey(key, order);
  return order;
}

}  // namespace erfcsum
