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
// message of the first check that fails. CheckTenInputs below runs it
// after the checks of the host's arguments.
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

// What a host says of one of the ten inputs, in its own terms.
struct TenArg {
  bool scalar = false;  // the scalar test passes: real double data, not complex, one element
  double value = 0;     // its value, when scalar
  double rows = 0, cols = 0;  // as the host counts them
  bool plain = false;   // full real doubles, read in place through data
  const double* data = nullptr;
};

// The first failure of a call, or none.
struct TenInputFault {
  const char* message = nullptr;  // null: the evaluator may run
  bool wrong_type = false;        // data of a type the evaluator cannot read
};

// Every check of a call with nrhs inputs args[0 .. 9] and nlhs outputs, in
// the fixed order and with the fixed messages of the ten-input erfcsum,
// then those of CheckTenInput; every host runs its calls through this.
inline TenInputFault CheckTenInputs(int nlhs, int nrhs, const TenArg* args, TenInputRun* run) {
  TenInputFault f;
  auto fail = [&f](const char* message) {
    f.message = message;
    return f;
  };
  if (nrhs != 10) return fail("10 input  arguments required.");
  if (nlhs != 1) return fail("1 output argument  required.");
  // Truncation toward zero kept in double: NaN and values beyond the int
  // range have no defined conversion, and compare false with every bound.
  const TenArg &aN = args[0], &aM = args[1], &q = args[2], &x = args[3], &y = args[4];
  if (!aN.scalar) return fail("Input 'N' must be a scalar.");
  const double N = std::trunc(aN.value);
  if (!(N >= 1)) return fail("Input 'N' must be a positive number.");
  if (!aM.scalar) return fail("Input 'M' must be a scalar.");
  const double M = std::trunc(aM.value);
  if (!(M >= 1)) return fail("Input 'M' must be a positive number.");
  if (!(q.rows == 1 && q.cols == N)) return fail("Input 'q' must be a 1 x N vector");
  if (!(x.rows == 1 && x.cols == N)) return fail("Input 'x' must be a 1 x N vector");
  if (!(y.rows == 1 && y.cols == M)) return fail("Input 'y' must be a 1 x M vector");
  if (!args[5].scalar) return fail("Input 'p' must be a scalar.");
  const double p = std::trunc(args[5].value);
  if (!(p >= 0)) return fail("Input 'p' must be a positive integer.");
  if (!args[6].scalar) return fail("Input 'h' must be a scalar.");
  const double h = args[6].value;
  if (h <= 0) return fail("Input 'h' must be a positive number.");
  if (!args[7].scalar) return fail("Input 'rx' must be a scalar.");
  const double rx = args[7].value;
  if (rx <= 0) return fail("Input 'rx' must be a positive number.");
  if (!args[8].scalar) return fail("Input 'r' must be a scalar.");
  const double r = args[8].value;
  if (r <= 0) return fail("Input 'r' must be a positive number.");
  if (!args[9].scalar) return fail("Input 'n' must be a scalar.");
  const double n = std::trunc(args[9].value);
  if (!(n >= 0)) return fail("Input 'n' must be a positive integer.");

  // Beyond this point the inputs have the right shapes; what follows keeps
  // the evaluator away from undefined conversions, foreign data and tables
  // that cannot exist.
  if (N > INT_MAX) return fail("Input 'N' must be at most 2147483647.");
  if (M > INT_MAX) return fail("Input 'M' must be at most 2147483647.");
  f.wrong_type = true;
  if (!q.plain) return fail("Input 'q' must be a full real double vector.");
  if (!x.plain) return fail("Input 'x' must be a full real double vector.");
  if (!y.plain) return fail("Input 'y' must be a full real double vector.");
  f.wrong_type = false;
  const TenInput in{N, M, p, h, rx, r, n, q.data, x.data, y.data};
  f.message = CheckTenInput(in, run);
  return f;
}

}  // namespace erfcsum
