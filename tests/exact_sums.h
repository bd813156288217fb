#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

// What the engine's tests share: their data, their results, and a sum in
// long double with every rounding carried, for references far more
// accurate than the engine.
namespace erfcsum {
namespace ref {

struct Data {
  std::vector<double> q, x, y;  // q: W x N, column-major
  int W = 1;
  std::int64_t N() const { return static_cast<std::int64_t>(x.size()); }
  std::int64_t M() const { return static_cast<std::int64_t>(y.size()); }
};

struct Sums {
  std::vector<double> E, G;
};

// Compensated (Neumaier) sum in long double.
struct Exact {
  long double s = 0, c = 0;
  void Add(long double v) {
    const long double t = s + v;
    c += std::fabs(s) >= std::fabs(v) ? (s - t) + v : (v - t) + s;
    s = t;
  }
  long double Value() const { return s + c; }
};

}  // namespace ref
}  // namespace erfcsum
