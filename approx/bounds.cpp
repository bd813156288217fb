#include "bounds.h"

#include <cmath>

namespace erfcsum {
namespace {

const double kPi = 3.14159265358979323846;

// A bound of sum over odd t >= T of exp(-t^2 h^2): the first term, and the
// rest below half the integral from T on.
double OddGaussTail(double T, double h) {
  return std::exp(-T * T * h * h) + std::sqrt(kPi) / (4 * h) * std::erfc(T * h);
}

}  // namespace

double InverseErfc(double b) {
  // Newton on log(erfc(x)) - log(b), from the asymptotic first guess; the
  // bounds are evaluated exactly afterwards, so a few digits would do.
  if (b >= 1) return 0;
  const double l = -std::log(b);
  double x = b > 0.5 ? (1 - b) * std::sqrt(kPi) / 2 : std::sqrt(l - 0.5 * std::log(kPi * l));
  for (int k = 0; k < 8; ++k) {
    const double e = std::erfc(x);
    if (!(e > 0)) break;
    const double step = (std::log(e) + l) / (-2 / std::sqrt(kPi) * std::exp(-x * x) / e);
    x -= step;
    if (std::fabs(step) < 1e-12 * (1 + std::fabs(x))) break;
  }
  return x;
}

Bound ErfcBound(int p, double h, double w, int n, double spread) {
  Bound b;
  const double reach = n * w, Z = std::fmin((n + 1) * w, spread);
  b.far = spread > reach ? std::erfc(reach) : 0;
  const double L = kPi / (2 * h);
  b.periodic = L > Z ? std::erfc(L - Z) + std::erfc(L + Z) : 2;
  const double T = 2.0 * p + 1;
  b.truncation = 4 / kPi / T * OddGaussTail(T, h);
  b.total = std::fmax(b.far, b.periodic + b.truncation);
  return b;
}

Bound GaussBound(int p, double h, double w, int n, double spread) {
  Bound b;
  const double reach = n * w, Z = std::fmin((n + 1) * w, spread);
  b.far = spread > reach ? std::exp(-reach * reach) : 0;
  const double L = kPi / (2 * h);
  b.periodic = 0;
  if (L > Z) {
    // The full series is the sum over m of (-1)^m exp(-(z - m L)^2): every
    // image of the Gaussian but m = 0 is error.
    for (int m = 1; m <= 4; ++m) {
      const double a = m * L - Z, c = m * L + Z;
      b.periodic += std::exp(-a * a) + std::exp(-c * c);
    }
  } else {
    b.periodic = 2;
  }
  const double T = 2.0 * p + 1;
  b.truncation = 4 * h / std::sqrt(kPi) * OddGaussTail(T, h);
  b.total = std::fmax(b.far, b.periodic + b.truncation);
  return b;
}

}  // namespace erfcsum
