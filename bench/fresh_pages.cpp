// What memory costs on this machine, beside the arithmetic done on it: a
// gather of 8-byte values in random order, and the first write of a fresh
// array (page faults and clearing), per value.
//
//   fresh_pages
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

int main() {
  for (long n : {100000L, 1000000L}) {
    std::vector<double> a(n, 1.0), out(n);
    std::vector<unsigned> idx(n);
    std::iota(idx.begin(), idx.end(), 0u);
    std::shuffle(idx.begin(), idx.end(), std::mt19937(1));
    double gather = 1e9, fresh = 1e9, first = 0, sink = 0;
    for (int rep = 0; rep < 5; ++rep) {
      auto start = std::chrono::steady_clock::now();
      for (long i = 0; i < n; ++i) out[i] = a[idx[i]];
      gather = std::min(gather, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      start = std::chrono::steady_clock::now();
      std::vector<double> v(n);
      for (long i = 0; i < n; ++i) v[i] = static_cast<double>(i);
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // The first array is new to the process; later ones of the same size
      // may be the memory the allocator kept from the one before.
      if (rep == 0) first = t;
      fresh = std::min(fresh, t);
      sink += v[n / 2] + out[n / 3];
    }
    std::printf("%ld values: random gather %.2f ns, new array %.2f ns, reused array %.2f ns a value (%g)\n",
                n, gather / n * 1e9, first / n * 1e9, fresh / n * 1e9, sink);
  }
}
