#include "erfc_sum_params.h"

#include <cmath>

#include "erfc_sum_limits.h"

namespace erfcsum {
namespace {

const double kPi = 3.14159265358979323846;

}  // namespace

bool ChoosePinned(double tol, double spread, double N, double M, PinnedParams* out) {
  const double b = tol - kPinnedRounding;
  if (!(b > 0) || !(spread >= 0) || !std::isfinite(spread)) return false;
  const double add_cost = 0.01;  // a tail addition against a sine/cosine pair
  auto cost_of = [&](int p, int n, double K) {
    return (N + M * std::fmin(2.0 * n + 1, K)) * p + add_cost * M * std::fmin(K, N);
  };
  if (spread == 0) {
    // One interval: erfc(0) = 1 exactly, no series at all.
    out->p = 0, out->h = 0.5, out->rx = 1, out->n = 1, out->K = 1;
    out->cost = cost_of(0, 1, 1);
    out->bound = Bound{0, 0, 0, 0};
    return true;
  }
  // Far field erfc(n w) <= b, with a margin for the last digits.
  const double D = InverseErfc(b * (1 - 1e-6));
  double best = INFINITY;
  for (int share = 1; share < 20; ++share) {
    const double A = InverseErfc(share / 20.0 * b / 2);
    for (int n = 0; n <= 16; ++n) {
      double w, K;
      if (n == 0) {
        w = spread, K = 1;
      } else {
        w = D / n;
        if (w >= spread) continue;  // one interval does it
        K = std::ceil(spread / w);
      }
      if (!(TableBytes(K, 0) <= kMaxTableBytes)) continue;
      const double Z = std::fmin((n + 1) * w, spread);
      const double h = kPi / (2 * (Z + A));
      // n = 0 is one interval of width spread, taken as n = 1: no source
      // is ever further than one interval away.
      const int nn = n > 1 ? n : 1;
      // Fewest terms that meet the budget, by bisection on the monotone bound.
      if (ErfcBound(kMaxTerms, h, w, nn, spread).total > b) continue;
      int lo = -1, hi = kMaxTerms;
      while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        (ErfcBound(mid, h, w, nn, spread).total <= b ? hi : lo) = mid;
      }
      const int p = hi;
      if (TableBytes(K, p) > kMaxTableBytes) continue;
      const double cost = cost_of(p, nn, K);
      if (cost < best) {
        best = cost;
        out->p = p, out->h = h, out->rx = w / 2, out->n = nn, out->K = K;
        out->cost = cost;
        out->bound = ErfcBound(p, h, w, nn, spread);
      }
    }
  }
  return best < INFINITY;
}

}  // namespace erfcsum
