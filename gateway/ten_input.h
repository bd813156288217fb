#pragma once

#include <climits>
#include <cmath>
#include <cstdint>

#include "erfc_sum_evaluator.h"
#include "erfc_sum_limits.h"

// The checks of the ten-input erfcsum that need no host, shared by every
// host that offers it. They come after the host has read N, M, p and n
// (truncated toward zero), h, rx and r as doubles, found N, M >= 1 and at
// most INT_MAX, p, n >= 0, h, rx, r > 0, and q, x and y to be 1 x N, 1 x N
// and 1 x M rows of plain doubles.
namespace erfcsum {

struct TenInput {
  double N, M, p, h, rx, r, n;
  const double *q, *x, *y;
};

// The evaluator's own arguments, once the checks pass.
struct TenInputRun {
  int N, M, p, n;
};

// Null when the evaluator may run (run then holds its arguments), else the
// message of the first check that fails.
inline const char* CheckTenInput(const TenInput& in, TenInputRun* run) {
  if (!std::isfinite(in.h)) return "Input 'h' must be finite.";
  if (!std::isfinite(in.rx)) return "Input 'rx' must be finite.";
  if (!std::isfinite(in.r)) return "Input 'r' must be finite.";
  const auto N = static_cast<std::int64_t>(in.N), M = static_cast<std::int64_t>(in.M);
  // A NaN weight far left of a target would otherwise just drop out.
  for (std::int64_t i = 0; i < N; ++i)
    if (!std::isfinite(in.q[i])) return "Input 'q' must be finite.";
  double lo = in.x[0], hi = in.x[0];
  auto widen = [&](const double* v, std::int64_t count) {
    for (std::int64_t i = 0; i < count; ++i) {
      if (!std::isfinite(v[i])) return false;
      if (v[i] < lo) lo = v[i];
      if (v[i] > hi) hi = v[i];
    }
    return true;
  };
  if (!widen(in.x, N)) return "Input 'x' must be finite.";
  if (!widen(in.y, M)) return "Input 'y' must be finite.";
  if (in.p > kMaxTerms) return "Input 'p' must be at most 23170.";
  const int p = static_cast<int>(in.p);
  // Only the terms whose coefficient is not 0 take tables and work.
  const int terms = ErfcSumEvaluator::TermsUsed(p, in.h);
  const double K = std::fmax(ErfcSumEvaluator::IntervalCount(lo, hi, in.rx), 1.0);
  if (!(TableBytes(K, 0) <= kMaxTableBytes)) return "Input 'rx' is too small for the spread of the points.";
  if (TableBytes(K, terms) > kMaxTableBytes)
    return "Inputs 'p' and 'rx' need interval tables over 2 GiB: lower 'p' or raise 'rx'.";
  // Every centre, every distance d from a point to a centre and every series
  // argument (d * 2t) * h of a term in use must stay finite, or results turn
  // into NaN.
  const double w = in.rx + in.rx;
  const double reach = (hi - lo) + 4 * w;
  if (!std::isfinite(lo - 2 * w) || !std::isfinite(hi + 2 * w) ||
      (terms > 0 && !std::isfinite(reach * (4.0 * terms) * in.h)))
    return "The points, 'rx', 'p' and 'h' are too large together for double precision.";
  run->N = static_cast<int>(in.N), run->M = static_cast<int>(in.M), run->p = p;
  // Every n >= K - 1 takes all intervals, so larger values lose nothing.
  run->n = in.n >= INT_MAX ? INT_MAX : static_cast<int>(in.n);
  return nullptr;
}

}  // namespace erfcsum
