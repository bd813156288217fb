#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "api/call.h"
#include "choice/parameters.h"
#include "exact_sums.h"
#include "kernels/kernels.h"

// ERFCSUM_ASAN: built with AddressSanitizer, whose allocator keeps freed
// memory back (its quarantine) and holds a lock across fork.
#if defined(__SANITIZE_ADDRESS__)
#define ERFCSUM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ERFCSUM_ASAN 1
#endif
#endif

// What the engine's tests share beside their references: the layout the
// chooser of the series is given for a test's points, and the kernel sets
// this machine runs.
namespace erfcsum {
namespace ref {

inline Layout LayoutOf(const Data& d) {
  Layout l;
  l.N = static_cast<double>(d.N()), l.M = static_cast<double>(d.M()), l.W = d.W;
  double lo = INFINITY, hi = -INFINITY;
  for (double v : d.x) lo = std::fmin(lo, v), hi = std::fmax(hi, v);
  for (double v : d.y) lo = std::fmin(lo, v), hi = std::fmax(hi, v);
  l.spread = hi - lo, l.reach = std::fmax(std::fabs(lo), std::fabs(hi));
  return l;
}

inline Shape ShapeOf(const Data& d) {
  Shape s;
  s.N = static_cast<std::int64_t>(d.x.size()), s.M = static_cast<std::int64_t>(d.y.size()), s.W = d.W;
  return s;
}

// n values uniform on [a, b).
inline std::vector<double> Uniform(std::int64_t n, double a, double b, std::mt19937_64& g) {
  std::uniform_real_distribution<double> u(a, b);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) x = u(g);
  return v;
}

// The problem of one row of weights q at x and y, its extremes found.
inline Problem ProblemOf(const std::vector<double>& q, const std::vector<double>& x, const std::vector<double>& y) {
  Problem pb;
  pb.N = static_cast<std::int64_t>(x.size()), pb.M = static_cast<std::int64_t>(y.size()), pb.W = 1;
  pb.q = q.data(), pb.x = x.data(), pb.y = y.data();
  pb.lo = std::min(*std::min_element(x.begin(), x.end()), *std::min_element(y.begin(), y.end()));
  pb.hi = std::max(*std::max_element(x.begin(), x.end()), *std::max_element(y.begin(), y.end()));
  return pb;
}

inline std::vector<const kernels::Table*> KernelSets() {
  std::vector<const kernels::Table*> k = {&kernels::Generic()};
  if (kernels::Avx2()) k.push_back(kernels::Avx2());
  return k;
}

}  // namespace ref
}  // namespace erfcsum
