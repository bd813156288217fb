#pragma once

// The approximation behind both engines and its error bounds: near a target
// (its own interval of width w, and n more on each side) erfc(z) is
//   1 - (4/pi) sum_{odd t < 2p} a_t sin(2 t h z),   a_t = exp(-t^2 h^2) / t,
// and the Gaussian exp(-z^2), its derivative times -sqrt(pi)/2, is
//   (4h/sqrt(pi)) sum_{odd t < 2p} t a_t cos(2 t h z);
// beyond the neighbourhood erfc is 2 on the right, 0 on the left, and the
// Gaussian 0. Every bound is per unit of sum(abs(q)).
namespace erfcsum {

struct Bound {
  double far;         // a source beyond the neighbourhood
  double periodic;    // the series sums a periodic function
  double truncation;  // the terms left out
  double total;       // max(far, periodic + truncation), plus rounding where counted
};

// spread: max - min of all points; near pairs are at most
// min((n + 1) w, spread) apart, far ones more than n w.
Bound ErfcBound(int p, double h, double w, int n, double Z);
Bound GaussBound(int p, double h, double w, int n, double Z);

// erfcinv for 0 < b < 1.
double InverseErfc(double b);

}  // namespace erfcsum
