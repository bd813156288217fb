#include "api/extremes.h"

#include <algorithm>
#include <vector>

#include "kernels/kernels.h"
#include "util/parallel.h"

namespace erfcsum {
namespace {

// Values in a piece of work worth handing to a thread.
constexpr std::int64_t kGrain = 32768;

}  // namespace

void BoundsOf(int arrays, const double* const* v, const std::int64_t* count, double* lo,
              double* hi, bool* finite, int threads) {
  std::vector<std::int64_t> start(arrays + 1, 0);
  for (int a = 0; a < arrays; ++a) start[a + 1] = start[a] + count[a];
  const std::int64_t total = start[arrays];
  const int workers = Workers(threads, total, kGrain);
  // Each worker's extremes and verdict of each array, merged at the end.
  std::vector<double> los(workers * arrays), his(workers * arrays);
  std::vector<char> ok(workers * arrays, 1);
  for (int k = 0; k < workers; ++k)
    for (int a = 0; a < arrays; ++a) los[k * arrays + a] = lo[a], his[k * arrays + a] = hi[a];
  ForPieces(workers, total, kGrain, [&](int k, std::int64_t b, std::int64_t e) {
    // A piece may cover parts of several arrays.
    for (int a = 0; a < arrays; ++a) {
      const std::int64_t from = std::max(b, start[a]), to = std::min(e, start[a + 1]);
      if (from < to && !kernels::Best().bounds(to - from, v[a] + (from - start[a]), &los[k * arrays + a],
                                               &his[k * arrays + a]))
        ok[k * arrays + a] = 0;
    }
  });
  for (int k = 0; k < workers; ++k)
    for (int a = 0; a < arrays; ++a) {
      finite[a] = finite[a] && ok[k * arrays + a];
      lo[a] = std::min(lo[a], los[k * arrays + a]), hi[a] = std::max(hi[a], his[k * arrays + a]);
    }
}

bool Bounds(const double* v, std::int64_t count, double* lo, double* hi, int threads) {
  bool finite = true;
  BoundsOf(1, &v, &count, lo, hi, &finite, threads);
  return finite;
}

}  // namespace erfcsum
