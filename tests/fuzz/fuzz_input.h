#pragma once

// Bytes turned into arguments of a MEX entry in the stand-in host: values
// on the edges the gateways care about, any class and shape.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mex_host.h"

namespace fuzz {

using host::ArrayDesc;
using host::Class;

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : d_(data), n_(size) {}
  std::uint8_t Next() { return i_ < n_ ? d_[i_++] : 0; }
  double Raw() {
    std::uint64_t b = 0;
    for (int k = 0; k < 8; ++k) b = b << 8 | Next();
    double v;
    std::memcpy(&v, &b, sizeof v);
    return v;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_, i_ = 0;
};

// Values that sit on the edges the gateway and the evaluator care about.
inline double Value(Bytes& b) {
  const std::uint8_t k = b.Next();
  switch (k % 24) {
    case 0: return NAN;
    case 1: return INFINITY;
    case 2: return -INFINITY;
    case 3: return 0.0;
    case 4: return -0.0;
    case 5: return 5e-324;
    case 6: return 1e308;
    case 7: return -1e308;
    case 8: return 2147483647.0;
    case 9: return 2147483648.0;
    case 10: return -2147483649.0;
    case 11: return 23170;
    case 12: return 23171;
    case 13: return 0.5;       // interval boundaries of rx = 0.25
    case 14: return 1e-300;
    case 15: return b.Raw();
    default: return static_cast<double>(static_cast<int>(b.Next() % 64) - 16) / (1 + k % 4);
  }
}

// Widths the engine's chooser picks: their multiples are the lines between
// the series' intervals, and most have no exact reciprocal.
constexpr double kGridWidths[] = {2.5,   1.25,  0.625, 0.96875, 2.25,  1.5625,
                                  1.875, 0.46875, 2.75, 1.375,  0.8125, 3.5};
constexpr int kGridWidthCount = sizeof kGridWidths / sizeof kGridWidths[0];

// A multiple k w of w, near 0 or far out, exactly or one or two ulps off.
inline double GridPoint(Bytes& b, double w) {
  const std::uint8_t far = b.Next();
  double k = static_cast<double>(static_cast<int>(b.Next()) - 128);
  if (far % 4 == 0) k *= 4099;
  if (far % 16 == 1) k = k * 0x1p24 + (far >> 4);
  double v = k * w;
  switch (b.Next() % 5) {
    case 0: v = std::nextafter(std::nextafter(v, -INFINITY), -INFINITY); break;
    case 1: v = std::nextafter(v, -INFINITY); break;
    case 3: v = std::nextafter(v, INFINITY); break;
    case 4: v = std::nextafter(std::nextafter(v, INFINITY), INFINITY); break;
    default: break;
  }
  return v;
}

inline ArrayDesc Array(Bytes& b) {
  ArrayDesc s;
  const std::uint8_t c = b.Next();
  s.cls = static_cast<Class>(c % 14);
  s.complex = (c >> 3) % 5 == 1;
  s.sparse = (c >> 3) % 5 == 2;
  const std::uint8_t shape = b.Next(), len = 1 + b.Next() % 24;
  switch (shape % 5) {
    case 0: s.m = 1, s.n = 1; break;
    case 1: s.m = 1, s.n = len; break;
    case 2: s.m = len, s.n = 1; break;
    case 3: s.m = 2, s.n = len; break;
    default: s.m = shape % 2, s.n = shape % 2 ? 0 : len; break;
  }
  for (mwSize i = 0; i < s.m * s.n; ++i) s.values.push_back(Value(b));
  return s;
}

}  // namespace fuzz
