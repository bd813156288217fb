#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace erfcsum {

// Stable LSD radix sort of the count values of a by bits [shift, shift +
// bits) of key(value), 11 bits a pass; every pass reads and writes in
// order. spare holds count values too; the sorted values end in the one
// of the two that is returned.
template <typename T, typename Key>
T* RadixSort(T* a, T* spare, std::size_t count, int shift, int bits, Key key) {
  std::size_t next[2048];
  for (int s = shift; s < shift + bits; s += 11) {
    std::fill(next, next + 2048, std::size_t{0});
    for (std::size_t i = 0; i < count; ++i) ++next[(key(a[i]) >> s) & 2047];
    std::size_t at = 0;
    for (std::size_t& c : next) {
      const std::size_t n = c;
      c = at, at += n;
    }
    for (std::size_t i = 0; i < count; ++i) spare[next[(key(a[i]) >> s) & 2047]++] = a[i];
    std::swap(a, spare);
  }
  return a;
}

}  // namespace erfcsum
