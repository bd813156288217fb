#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "choice/parameters.h"
#include "kernels/kernels.h"

// What both drives of the series share: the numbers every interval
// shares, the combining of moment rows, and the sizes of their pieces.
namespace erfcsum {
namespace rows {

const double kPi = 3.14159265358979323846;

// The numbers every interval shares.
struct Coefficients {
  int nb, n, W, len;
  std::vector<double> P;   // row d + n: e^{i t 2h d w}, d = -n .. n
  std::vector<double> aE;  // (4/pi) a_t, one per odd t of the row
  std::vector<double> aG;  // aE times h sqrt(pi) t: G's coefficient (4h/sqrt(pi)) t a_t

  Coefficients(const Series& s, int W) : nb(s.p / 4), n(s.n), W(W), len(8 * nb) {
    P.resize(static_cast<std::size_t>(2 * n + 1) * len);
    aE.resize(4 * nb), aG.resize(4 * nb);
    for (int b = 0; b < nb; ++b) {
      for (int l = 0; l < 4; ++l) {
        const double t = 8 * b + 2 * l + 1;
        const double a = std::exp(-t * t * s.h * s.h) / t;
        aE[4 * b + l] = 4 / kPi * a;
        aG[4 * b + l] = aE[4 * b + l] * (s.h * std::sqrt(kPi) * t);
        for (int d = -n; d <= n; ++d) {
          const double angle = t * 2 * s.h * d * s.w;
          P[(d + n) * len + 8 * b + l] = std::cos(angle);
          P[(d + n) * len + 8 * b + 4 + l] = std::sin(angle);
        }
      }
    }
  }

  // For one target interval, from the moment rows of the source intervals
  // d = ds[r] away: U = sum_r P_d . row_r, then E's row TE = aE conj(U) and
  // G's TG = aG conj(U), each unless null.
  void Combine(const kernels::Table& kt, int count, const double* const* rows, const int* ds, double* TE,
               double* TG) const {
    const double* r[2 * kMaxNear + 1];
    const double* f[2 * kMaxNear + 1];
    for (int s = 0; s < W; ++s) {
      for (int k = 0; k < count; ++k) r[k] = rows[k] + s * len, f[k] = &P[(ds[k] + n) * len];
      kt.combine(count, r, f, nb, aE.data(), aG.data(), TE ? TE + s * len : nullptr, TG ? TG + s * len : nullptr);
    }
  }
};

constexpr std::int64_t kChunk = 1024;

// Rows start on a cache line: a block's loads and stores then never
// straddle two. Tables are had with kAlign more values, and used from here.
constexpr std::size_t kAlign = 8;
inline double* Aligned(double* p) {
  return reinterpret_cast<double*>((reinterpret_cast<std::uintptr_t>(p) + 63) & ~std::uintptr_t{63});
}

// Points in a piece of work worth handing to a thread.
constexpr std::int64_t kGrain = 4096;

}  // namespace rows
}  // namespace erfcsum
