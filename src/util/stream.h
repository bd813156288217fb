#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace erfcsum {

// Results larger than the last cache are written past it: the line a store
// would first read (and then evict something to hold) is never needed.
// Stream(from, count, to) copies count doubles so; StreamDone() orders the
// copies before what the thread writes next, as plain stores are ordered.
inline void Stream(const double* from, std::size_t count, double* to) {
#if defined(__SSE2__)
  std::size_t i = 0;
  // Streaming stores take 16-byte aligned addresses; doubles are 8-aligned.
  if ((reinterpret_cast<std::uintptr_t>(to) & 15) != 0 && count > 0) to[0] = from[0], i = 1;
  for (; i + 2 <= count; i += 2) _mm_stream_pd(to + i, _mm_loadu_pd(from + i));
  if (i < count) to[i] = from[i];
#else
  std::memcpy(to, from, count * sizeof(double));
#endif
}

inline void StreamDone() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace erfcsum
