#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include <erfcsum/erfcsum.hpp>

// Working memory kept between calls. Pages new to the process cost several
// times the work done on their values (about 6 ns an 8-byte value on the
// machines we measured, against under 1 ns for memory touched before), so
// the sums take their large buffers from here and give them back: a loop
// of calls then reuses warm memory. At most kKept bytes stay kept, for all
// threads together; blocks below kSmall come from the heap as usual.
// With ERFCSUM_SCRATCH=nan in the environment (read once) nothing is kept
// and every block comes filled with quiet NaNs: for tests that look for
// values read before they are written.
namespace erfcsum {
namespace scratch {

constexpr std::size_t kKept = kMaxKeptMemory;
constexpr std::size_t kSmall = std::size_t{64} << 10;

// A block of at least `bytes` bytes (its size in *got); throws
// std::bad_alloc.
void* Take(std::size_t bytes, std::size_t* got);
// Gives a block from Take back, to be kept or freed.
void Give(void* block, std::size_t bytes) noexcept;
// Bytes kept now, and freeing all of them.
std::size_t Kept() noexcept;
void Release() noexcept;

}  // namespace scratch

// count values of T that are written before they are read: no clearing
// pass, and memory kept from earlier calls when there is some.
template <typename T>
class Buffer {
  static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                "Buffer holds plain values");

 public:
  explicit Buffer(std::size_t count) {
    v_ = static_cast<T*>(scratch::Take(std::max<std::size_t>(count, 1) * sizeof(T), &bytes_));
  }
  ~Buffer() { scratch::Give(v_, bytes_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  void swap(Buffer& o) noexcept { std::swap(v_, o.v_), std::swap(bytes_, o.bytes_); }

  T* data() { return v_; }
  const T* data() const { return v_; }
  T& operator[](std::size_t i) { return v_[i]; }
  const T& operator[](std::size_t i) const { return v_[i]; }

 private:
  T* v_ = nullptr;
  std::size_t bytes_ = 0;
};

}  // namespace erfcsum
