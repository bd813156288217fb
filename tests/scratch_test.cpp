// Working memory given back to the system: blocks of the sizes the sums
// take (a few MiB to a hundred), touched, given back and released, round
// after round, must not leave the process holding memory it no longer
// uses. Blocks of 4 MiB and more are whole huge pages; taken from the heap
// at that alignment, the heap kept hundreds of MiB after Release.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "util/scratch.h"

#include "fixtures.h"

namespace erfcsum {
namespace {

// The resident KiB of this process, or -1 where /proc does not tell.
long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

TEST(Scratch, ReleasedBlocksLeaveNoResidentMemory) {
  if (std::getenv("ERFCSUM_SCRATCH")) GTEST_SKIP() << "nothing is kept under ERFCSUM_SCRATCH";
#if defined(ERFCSUM_ASAN)
  GTEST_SKIP() << "the sanitizer keeps freed memory";
#endif
  scratch::Release();
  const long before = ResidentKiB();
  if (before < 0) GTEST_SKIP() << "no /proc/self/status";
  std::mt19937_64 rng(1);
  for (int round = 0; round < 100; ++round) {
    std::vector<std::pair<void*, std::size_t>> held;
    const int blocks = 1 + static_cast<int>(rng() % 6);
    for (int b = 0; b < blocks; ++b) {
      const std::size_t bytes = (std::size_t{1} << 20) * (1 + rng() % 100) + rng() % 4096;
      std::size_t got = 0;
      void* p = scratch::Take(bytes, &got);
      ASSERT_GE(got, bytes);
      std::memset(p, 1, bytes);
      held.emplace_back(p, got);
    }
    for (const auto& h : held) scratch::Give(h.first, h.second);
    ASSERT_LE(scratch::Kept(), scratch::kKept);
  }
  scratch::Release();
  EXPECT_EQ(scratch::Kept(), 0u);
  // Up to 600 MiB were live at once; the heap as it was before the huge
  // pages kept under 50 MiB of it.
  EXPECT_LE(ResidentKiB() - before, 96 * 1024) << "KiB still resident after Release";
}

}  // namespace
}  // namespace erfcsum
