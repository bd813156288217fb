#include "util/scratch.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#if defined(__unix__) || defined(__APPLE__)
#include <pthread.h>
#endif
#include <new>
#if defined(__linux__)
#include <sys/mman.h>
#endif
#include <utility>
#include <vector>

namespace erfcsum {
namespace scratch {
namespace {

// Set as the pool goes, at the program's exit or the library's unloading:
// calls made later (from a global destructor of the program's) take their
// memory from the heap alone. Never destroyed itself.
std::atomic<bool> pool_gone{false};

struct Pool {
  std::mutex lock;
  std::vector<std::pair<std::size_t, void*>> blocks;  // size, block
  std::size_t kept = 0;
  ~Pool() {
    pool_gone.store(true);
    for (auto& b : blocks) std::free(b.second);
  }
};

Pool& ThePool() {
  static Pool pool;
#if defined(__unix__) || defined(__APPLE__)
  // Held across a fork, so that the child's copy of the lock is free (a
  // thread of the parent may hold it at the moment of the fork).
  static const int held = pthread_atfork([] { ThePool().lock.lock(); }, [] { ThePool().lock.unlock(); },
                                         [] { ThePool().lock.unlock(); });
  (void)held;
#endif
  return pool;
}

// ERFCSUM_SCRATCH=nan, read once: nothing is kept, and every block comes
// filled with quiet NaNs, so that a value read before it is written shows
// in the results (and under valgrind, a block used after it is given back).
bool Poisoned() {
  // Read at the first call (a program may set it in main), with no guard
  // that a fork could catch held: threads that read it at once agree.
  static std::atomic<int> poisoned{-1};
  int p = poisoned.load(std::memory_order_relaxed);
  if (p < 0) {
    const char* v = std::getenv("ERFCSUM_SCRATCH");
    poisoned.store(p = v && std::strcmp(v, "nan") == 0, std::memory_order_relaxed);
  }
  return p != 0;
}

// Made as the library loads: a fork taken while another thread made it at
// its first use would leave the child waiting on its guard for good.
[[maybe_unused]] const bool kMadeAtLoad = (ThePool(), true);

void FillWithNan(void* block, std::size_t bytes) {
  const std::uint64_t nan = 0x7ff8000000000000ULL;
  unsigned char* p = static_cast<unsigned char*>(block);
  std::size_t k = 0;
  for (; k + sizeof nan <= bytes; k += sizeof nan) std::memcpy(p + k, &nan, sizeof nan);
  if (k < bytes) std::memcpy(p + k, &nan, bytes - k);
}

// Blocks of two huge pages or more ask for huge pages over the whole huge
// pages they span, where the system gives them: a table read or filed at
// random then misses the TLB on few of its reads (the dense drive over 1e6
// intervals, 190 ms on pages of 4 KiB, 96-104 ms on huge pages). The block
// itself comes from the heap as any other: aligned blocks of their own
// (mapped, or from the heap at that alignment) were given back or kept by
// rules of their own, and either faulted in afresh at every large call or
// stayed with the process after they were freed.
constexpr std::size_t kHuge = std::size_t{2} << 20;

void AskHuge(void* block, std::size_t bytes) {
#if defined(__linux__)
  if (bytes < 2 * kHuge) return;
  const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t from = (b + kHuge - 1) & ~(kHuge - 1), to = (b + bytes) & ~(kHuge - 1);
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)block, (void)bytes;
#endif
}

}  // namespace

void* Take(std::size_t bytes, std::size_t* got) {
  if (Poisoned()) {
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    FillWithNan(p, bytes);
    *got = bytes;
    return p;
  }
  if (bytes >= kSmall && bytes <= kKept && !pool_gone.load()) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    // The smallest kept block that holds them.
    std::size_t best = pool.blocks.size();
    for (std::size_t k = 0; k < pool.blocks.size(); ++k)
      if (pool.blocks[k].first >= bytes && (best == pool.blocks.size() || pool.blocks[k].first < pool.blocks[best].first))
        best = k;
    if (best < pool.blocks.size()) {
      const auto b = pool.blocks[best];
      pool.blocks.erase(pool.blocks.begin() + static_cast<std::ptrdiff_t>(best));
      pool.kept -= b.first;
      *got = b.first;
      return b.second;
    }
  }
  void* p = std::malloc(bytes);
  if (!p) throw std::bad_alloc();
  AskHuge(p, bytes);
  *got = bytes;
  return p;
}

void Give(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  if (bytes >= kSmall && bytes <= kKept && !Poisoned() && !pool_gone.load()) {
    Pool& pool = ThePool();
    std::lock_guard<std::mutex> hold(pool.lock);
    try {
      pool.blocks.emplace_back(bytes, block);
      pool.kept += bytes;
      block = nullptr;
      // Over the bound: the smallest go first, the large ones being the
      // costly ones to fault in again.
      while (pool.kept > kKept) {
        auto smallest = pool.blocks.begin();
        for (auto it = pool.blocks.begin(); it != pool.blocks.end(); ++it)
          if (it->first < smallest->first) smallest = it;
        pool.kept -= smallest->first;
        std::free(smallest->second);
        pool.blocks.erase(smallest);
      }
    } catch (...) {
      // No room to note it: it is freed.
    }
  }
  std::free(block);
}

std::size_t Kept() noexcept {
  if (pool_gone.load()) return 0;
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  return pool.kept;
}

void Release() noexcept {
  if (pool_gone.load()) return;
  Pool& pool = ThePool();
  std::lock_guard<std::mutex> hold(pool.lock);
  for (auto& b : pool.blocks) std::free(b.second);
  pool.blocks.clear();
  pool.kept = 0;
}

}  // namespace scratch
}  // namespace erfcsum
