#pragma once

#include <algorithm>
#include <cstdint>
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

}  // namespace erfcsum
