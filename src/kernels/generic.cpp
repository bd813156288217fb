/*
 * Portable scalar kernels for sums of erfc and Gaussian terms, reached through the table of
 * function pointers that Generic returns. Locate turns coordinates into a phase and an interval
 * key, and Accumulate spreads weights into that interval's moment row by way of Harmonics. Combine
 * multiplies such rows by complex factors and adds them up, and Evaluate dots the result with the
 * harmonics of a target's phase. Pairs computes terms directly instead. Best picks between this
 * table and the AVX2 one, and Pieces builds polynomial tables once for all callers.
 */
#include <cmath>

#include "grid/grid.h"
#include "kernels/kernels.h"

namespace erfcsum {
namespace kernels {
namespace {

bool Bounds(std::ptrdiff_t count, const double* v, double* lo, double* hi) {
  bool finite = true;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    // Infinity minus itself and NaN minus itself are both NaN, which does not equal 0. The loop
    // still runs to the end, and a NaN fails both comparisons below, so it never becomes an
    // extreme.
    finite = finite && v[i] - v[i] == 0;
    if (v[i] < *lo) *lo = v[i];
    if (v[i] > *hi) *hi = v[i];
  }
  return finite;
}

void Locate(std::ptrdiff_t count, const double* v, double w, double inv_w,
            double two_h, double k0, std::int32_t last, double* phi, std::int32_t* key) {
  const double half = 0.5 * w;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    const double k = GridIndex(v[i], inv_w);
    // The phase is measured from the interval's midpoint: with w = 0.5 and k = 2, v = 1.3 lies
    // 0.05 above 1.25, giving 0.05 two_h.
    phi[i] = two_h * ((v[i] - k * w) - half);
    // The clamp is done in double, before the cast, because converting a value outside the int32
    // range is undefined. fmax also turns a NaN into 0.
    key[i] = static_cast<std::int32_t>(std::fmin(std::fmax(k - k0, 0.0), static_cast<double>(last)));
  }
}

// e^{i t phi} for t = 1, 3, ..., 8 nb - 1, in row order: block b holds the
// real parts of t = 8b+1 .. 8b+7, then their imaginary parts.
void Harmonics(double phi, int nb, double* z) {
  const double c = std::cos(phi), s = std::sin(phi);
  // This is e^{2 i phi}: multiplying by it steps t to t + 2, so each point needs just one sine and
  // one cosine.
  const double c2 = c * c - s * s, s2 = 2 * s * c;
  double re = c, im = s;
  for (int b = 0; b < nb; ++b) {
    for (int l = 0; l < 4; ++l) {
      z[8 * b + l] = re;
      z[8 * b + 4 + l] = im;
      const double r = re * c2 - im * s2;
      im = re * s2 + im * c2;
      re = r;
    }
  }
}

void Accumulate(std::ptrdiff_t count, const double* phi, const double* q, int W,
                const std::int32_t* key, double* base, std::ptrdiff_t stride,
                int nb, double* Q) {
  // Fixed room on the stack, so nb must not exceed kMaxBlocks.
  double z[8 * kMaxBlocks];
  const int len = 8 * nb;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    Harmonics(phi[i], nb, z);
    double* row = key ? base + key[i] * stride : base;
    double* Qi = Q ? Q + (key ? key[i] * W : 0) : nullptr;
    for (int s = 0; s < W; ++s, row += len) {
      const double qs = q[i * W + s];
      for (int k = 0; k < len; ++k) row[k] += qs * z[k];
      if (Qi) Qi[s] += qs;
    }
  }
}

void Evaluate(std::ptrdiff_t count, const double* theta, int W,
              const std::int32_t* key, const double* TE, const double* TG,
              std::ptrdiff_t stride, int nb, const double* QP,
              const std::uint32_t* index, double* E, double* G) {
  double z[8 * kMaxBlocks];
  const int len = 8 * nb;
  for (std::ptrdiff_t i = 0; i < count; ++i) {
    Harmonics(theta[i], nb, z);
    const std::ptrdiff_t at = key ? key[i] * stride : 0;
    const double* qp = QP + (key ? key[i] * W : 0);
    // Only the outputs are placed by index; theta and key are still read at i.
    const std::ptrdiff_t j = index ? index[i] : i;
    for (int s = 0; s < W; ++s) {
      if (E) {
        const double* te = TE + at + s * len;
        double e = 0;
        for (int k = 0; k < len; k += 8)
          for (int l = 0; l < 4; ++l) e += z[k + l] * te[k + 4 + l] + z[k + 4 + l] * te[k + l];
        E[j * W + s] = qp[s] - e;
      }
      if (G) {
        const double* tg = TG + at + s * len;
        double g = 0;
        for (int k = 0; k < len; k += 8)
          for (int l = 0; l < 4; ++l) g += z[k + l] * tg[k + l] - z[k + 4 + l] * tg[k + 4 + l];
        G[j * W + s] = g;
      }
    }
  }
}

void Pairs(std::ptrdiff_t count, double y, const double* x, double* f, double* g) {
  if (f)
    for (std::ptrdiff_t i = 0; i < count; ++i) f[i] = std::erfc(y - x[i]);
  if (g)
    for (std::ptrdiff_t i = 0; i < count; ++i) g[i] = std::exp(-(y - x[i]) * (y - x[i]));
}

// Taylor coefficients about each centre c, in long double, from
//   d^m/dz^m exp(-z^2) = (-1)^m H_m(z) exp(-z^2),  erfc' = -(2/sqrt(pi)) exp(-z^2),
// with the Hermite polynomials H_{m+1} = 2z H_m - 2m H_{m-1}.
struct Pieces {
  double erfc[(kPieceDegree + 1) * kPieces] = {};
  double gauss[(kPieceDegree + 1) * kPieces] = {};
  Pieces() {
    const long double root_pi = 1.772453850905516027298167483341145183L;
    // Stops one short: the last piece keeps the zeros of its initializer.
    for (int m = 0; m + 1 < kPieces; ++m) {
      const long double c = (m + 0.5L) * kPieceWidth, g = std::exp(-c * c);
      long double H[kPieceDegree + 1], fact = 1;
      H[0] = 1, H[1] = 2 * c;
      // For example, k = 1 gives H_2 = 4c^2 - 2. The last pass fills H[kPieceDegree].
      for (int k = 1; k < kPieceDegree; ++k) H[k + 1] = 2 * c * H[k] - 2 * k * H[k - 1];
      erfc[m] = static_cast<double>(std::erfc(c));
      for (int k = 0; k <= kPieceDegree; ++k) {
        if (k > 0) fact *= k;
        const long double sign = k % 2 ? -1 : 1;
        gauss[k * kPieces + m] = static_cast<double>(sign * H[k] * g / fact);
        // The minus of erfc' joins the (-1)^(k-1) of the Gaussian's derivative of order k - 1 to
        // give sign; k = 1 yields -2/sqrt(pi) g.
        if (k > 0)
          erfc[k * kPieces + m] = static_cast<double>(sign * 2 / root_pi * H[k - 1] * g / fact);
      }
    }
  }
};

const Pieces& ThePieces() {
  static const Pieces pieces;
  return pieces;
}

void Combine(int count, const double* const* rows, const double* const* P, int nb, const double* aE,
             const double* aG, double* TE, double* TG) {
  for (int b = 0; b < nb; ++b) {
    double ur[4] = {0, 0, 0, 0}, ui[4] = {0, 0, 0, 0};
    for (int r = 0; r < count; ++r) {
      const double *B = rows[r] + 8 * b, *f = P[r] + 8 * b;
      for (int l = 0; l < 4; ++l) {
        ur[l] += f[l] * B[l] - f[4 + l] * B[4 + l];
        ui[l] += f[l] * B[4 + l] + f[4 + l] * B[l];
      }
    }
    for (int l = 0; l < 4; ++l) {
      // The minus on the imaginary half makes the conjugate. One factor scales both halves of a
      // harmonic, hence 4 b + l against 8 b + l.
      if (TE) TE[8 * b + l] = aE[4 * b + l] * ur[l], TE[8 * b + 4 + l] = -aE[4 * b + l] * ui[l];
      if (TG) TG[8 * b + l] = aG[4 * b + l] * ur[l], TG[8 * b + 4 + l] = -aG[4 * b + l] * ui[l];
    }
  }
}

}  // namespace

const double* ErfcPieces() { return ThePieces().erfc; }
const double* GaussPieces() { return ThePieces().gauss; }

// The plain and ahead entries share one function. The initializer goes by position, and those
// pairs have equal types, so a swapped order would compile unnoticed.
const Table& Generic() {
  // Its rows come in order of use well enough beside its arithmetic.
  static const Table table{Bounds, Locate, Accumulate, Accumulate, Evaluate, Evaluate, Combine, Pairs, "generic"};
  return table;
}

const Table& Best() {
  // Chosen once per process; a null from Avx2 falls back to the portable table.
  static const Table* best = Avx2() ? Avx2() : &Generic();
  return *best;
}

// The choice of kernels and the pieces made as the library loads: a fork
// taken while another thread made them at their first use would leave the
// child waiting on their guards for good.
[[maybe_unused]] const bool kMadeAtLoad = (Best(), ThePieces(), true);

}  // namespace kernels
}  // namespace erfcsum
