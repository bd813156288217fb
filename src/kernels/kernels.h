#pragma once

#include <cstddef>
#include <cstdint>

// The per-point work of the engine: the odd harmonics e^{i t phi},
// t = 1, 3, ..., 8 nb - 1, of each point's phase, added into moment rows
// (sources) or dotted with combined-moment rows (targets).
//
// A row holds nb blocks of 8 doubles: the real parts of 4 consecutive odd
// harmonics, then their imaginary parts. For W weight sets a point's row is
// W such rows one after the other. Point i uses the row at
// base + key[i] * stride, or base itself when key is null.
namespace erfcsum {
namespace kernels {

struct Table {
  // lo = min(lo, v[i]), hi = max(hi, v[i]) over the count values; false
  // when one of them is not finite.
  bool (*bounds)(std::ptrdiff_t count, const double* v, double* lo, double* hi);
  // phi[i] = 2h ((v[i] - k w) - w/2) and key[i] = k - k0 for k = GridIndex(v[i],
  // inv_w) (grid.h), the interval of v[i]. Keys are clamped to [0, last]:
  // for values between the extremes that k0 and last were made from they
  // lie there already, and the clamp keeps any other out of the tables.
  void (*locate)(std::ptrdiff_t count, const double* v, double w, double inv_w,
                 double two_h, double k0, std::int32_t last, double* phi, std::int32_t* key);
  // row(i, s) += q[i W + s] e^{i t phi[i]} for every odd t of the row, and,
  // unless Q is null, Q[key[i] W + s] += q[i W + s] (Q[s] when key is null).
  void (*accumulate)(std::ptrdiff_t count, const double* phi, const double* q,
                     int W, const std::int32_t* key, double* base,
                     std::ptrdiff_t stride, int nb, double* Q);
  // The same, asking for the rows of points a few ahead before they are
  // read: for keyed tables beyond the second-level cache.
  void (*accumulate_ahead)(std::ptrdiff_t count, const double* phi, const double* q,
                           int W, const std::int32_t* key, double* base,
                           std::ptrdiff_t stride, int nb, double* Q);
  // For target i, at place j = index ? index[i] : i, and each s < W:
  //   E[j W + s] = QP[s] - sum_t Im(e^{i t theta[i]} TE(i, s)_t)   (unless E is null),
  //   G[j W + s] = sum_t Re(e^{i t theta[i]} TG(i, s)_t)           (unless G is null),
  // the rows TE(i, .) and TG(i, .) at key[i] * stride, and QP at key[i] * W
  // (at 0 for a null key). G's row holds its factors already: one load a
  // product, as for E.
  void (*evaluate)(std::ptrdiff_t count, const double* theta, int W,
                   const std::int32_t* key, const double* TE, const double* TG,
                   std::ptrdiff_t stride, int nb, const double* QP,
                   const std::uint32_t* index, double* E, double* G);
  // The same, asking for the rows of points a few ahead (see accumulate_ahead).
  void (*evaluate_ahead)(std::ptrdiff_t count, const double* theta, int W,
                         const std::int32_t* key, const double* TE, const double* TG,
                         std::ptrdiff_t stride, int nb, const double* QP,
                         const std::uint32_t* index, double* E, double* G);
  // For one weight row of one target interval: U = sum_r P_r . row_r
  // (complex products, block by block), then TE = aE conj(U) and
  // TG = aG conj(U), each unless null; aE and aG hold one value an odd
  // harmonic, 4 a block.
  void (*combine)(int count, const double* const* rows, const double* const* P, int nb, const double* aE,
                  const double* aG, double* TE, double* TG);
  // f[i] = erfc(y - x[i]) (unless f is null) and g[i] = exp(-(y - x[i])^2)
  // (unless g is null), to within a few units of 1e-16.
  void (*pairs)(std::ptrdiff_t count, double y, const double* x, double* f, double* g);
  const char* name;
};

// The portable kernels: any phase, standard library sine and cosine.
const Table& Generic();
// AVX2 and FMA: |phi| <= pi/4 (the engine's parameters see to it). Null
// where the processor or the build lacks them.
const Table* Avx2();
// The fastest the machine runs.
const Table& Best();

// erfc and the Gaussian on [0, kPieceEnd) as polynomials of degree
// kPieceDegree in u = |z| - c about the centres c of pieces of width
// kPieceWidth; coefficient k of piece m at [k * kPieces + m]. A last piece
// of zeros serves |z| >= kPieceEnd, where both are below 1e-18.
constexpr int kPieceDegree = 9;
constexpr double kPieceWidth = 1.0 / 16;
constexpr double kPieceEnd = 6.5;
constexpr int kPieces = 105;  // kPieceEnd / kPieceWidth, and the last
static_assert((kPieces - 1) * kPieceWidth == kPieceEnd, "the last piece begins at kPieceEnd");
const double* ErfcPieces();
const double* GaussPieces();

// Most blocks a row may have.
constexpr int kMaxBlocks = 8;

}  // namespace kernels
}  // namespace erfcsum
