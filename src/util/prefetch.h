#pragma once

namespace erfcsum {

// The line holding p asked for ahead of its use (for writing when `write`):
// loops whose reads or stores land at random wait on each miss otherwise.
// A hint only; nothing where the compiler has no way to give it.
template <bool kWrite = false>
inline void Prefetch(const void* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p, kWrite ? 1 : 0);
#else
  (void)p;
#endif
}

}  // namespace erfcsum
