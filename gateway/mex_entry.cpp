#include "mex_entry.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "erfc_sum_evaluator.h"
#include "erfc_sum_limits.h"

namespace {

using erfcsum::kMaxTableBytes;
using erfcsum::kMaxTerms;
using erfcsum::TableBytes;

double Scalar(const mxArray* a, const char* message) {
  if (!mxIsDouble(a) || mxIsComplex(a) || mxGetN(a) * mxGetM(a) != 1)
    mexErrMsgTxt(message);
  return mxGetScalar(a);
}

// Truncation toward zero kept in double: NaN and values beyond the int range
// have no defined conversion, and compare false with every bound below.
double Truncated(const mxArray* a, const char* message) {
  return std::trunc(Scalar(a, message));
}

bool IsRow(const mxArray* a, double length) {
  return mxGetM(a) == 1 && static_cast<double>(mxGetN(a)) == length;
}

// The evaluator reads these arrays as plain doubles.
bool IsFullRealDouble(const mxArray* a) {
  return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
}

bool AllFinite(const double* v, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Widens [lo, hi] by v[0 .. len); false when a value is not finite.
bool FiniteRange(const double* v, std::size_t len, double& lo, double& hi) {
  for (std::size_t i = 0; i < len; ++i) {
    if (!std::isfinite(v[i])) return false;
    if (v[i] < lo) lo = v[i];
    if (v[i] > hi) hi = v[i];
  }
  return true;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 10) mexErrMsgTxt("10 input  arguments required.");
  if (nlhs != 1) mexErrMsgTxt("1 output argument  required.");

  const double N = Truncated(prhs[0], "Input 'N' must be a scalar.");
  if (!(N >= 1)) mexErrMsgTxt("Input 'N' must be a positive number.");
  const double M = Truncated(prhs[1], "Input 'M' must be a scalar.");
  if (!(M >= 1)) mexErrMsgTxt("Input 'M' must be a positive number.");
  const mxArray* q = prhs[2];
  const mxArray* x = prhs[3];
  const mxArray* y = prhs[4];
  if (!IsRow(q, N)) mexErrMsgTxt("Input 'q' must be a 1 x N vector");
  if (!IsRow(x, N)) mexErrMsgTxt("Input 'x' must be a 1 x N vector");
  if (!IsRow(y, M)) mexErrMsgTxt("Input 'y' must be a 1 x M vector");
  const double p = Truncated(prhs[5], "Input 'p' must be a scalar.");
  if (!(p >= 0)) mexErrMsgTxt("Input 'p' must be a positive integer.");
  const double h = Scalar(prhs[6], "Input 'h' must be a scalar.");
  if (h <= 0) mexErrMsgTxt("Input 'h' must be a positive number.");
  const double rx = Scalar(prhs[7], "Input 'rx' must be a scalar.");
  if (rx <= 0) mexErrMsgTxt("Input 'rx' must be a positive number.");
  const double r = Scalar(prhs[8], "Input 'r' must be a scalar.");
  if (r <= 0) mexErrMsgTxt("Input 'r' must be a positive number.");
  const double n = Truncated(prhs[9], "Input 'n' must be a scalar.");
  if (!(n >= 0)) mexErrMsgTxt("Input 'n' must be a positive integer.");

  // Beyond this point the inputs have the right shapes; what follows keeps
  // the evaluator away from undefined conversions, foreign data and tables
  // that cannot exist.
  if (N > INT_MAX) mexErrMsgTxt("Input 'N' must be at most 2147483647.");
  if (M > INT_MAX) mexErrMsgTxt("Input 'M' must be at most 2147483647.");
  if (!IsFullRealDouble(q)) mexErrMsgTxt("Input 'q' must be a full real double vector.");
  if (!IsFullRealDouble(x)) mexErrMsgTxt("Input 'x' must be a full real double vector.");
  if (!IsFullRealDouble(y)) mexErrMsgTxt("Input 'y' must be a full real double vector.");
  if (!std::isfinite(h)) mexErrMsgTxt("Input 'h' must be finite.");
  if (!std::isfinite(rx)) mexErrMsgTxt("Input 'rx' must be finite.");
  if (!std::isfinite(r)) mexErrMsgTxt("Input 'r' must be finite.");
  const double* qd = mxGetPr(q);
  const double* xd = mxGetPr(x);
  const double* yd = mxGetPr(y);
  double lo = xd[0], hi = xd[0];
  // A NaN weight far left of a target would otherwise just drop out.
  if (!AllFinite(qd, mxGetN(q))) mexErrMsgTxt("Input 'q' must be finite.");
  if (!FiniteRange(xd, mxGetN(x), lo, hi)) mexErrMsgTxt("Input 'x' must be finite.");
  if (!FiniteRange(yd, mxGetN(y), lo, hi)) mexErrMsgTxt("Input 'y' must be finite.");
  if (p > kMaxTerms) mexErrMsgTxt("Input 'p' must be at most 23170.");
  const int int_p = static_cast<int>(p);
  // Only the terms whose coefficient is not 0 take tables and work.
  const int terms = ErfcSumEvaluator::TermsUsed(int_p, h);
  const double K = std::fmax(ErfcSumEvaluator::IntervalCount(lo, hi, rx), 1.0);
  if (!(TableBytes(K, 0) <= kMaxTableBytes))
    mexErrMsgTxt("Input 'rx' is too small for the spread of the points.");
  if (TableBytes(K, terms) > kMaxTableBytes)
    mexErrMsgTxt("Inputs 'p' and 'rx' need interval tables over 2 GiB: lower 'p' or raise 'rx'.");
  // Every centre, every distance d from a point to a centre and every series
  // argument (d * 2t) * h of a term in use must stay finite, or results turn
  // into NaN.
  const double w = rx + rx;
  const double reach = (hi - lo) + 4 * w;
  if (!std::isfinite(lo - 2 * w) || !std::isfinite(hi + 2 * w) ||
      (terms > 0 && !std::isfinite(reach * (4.0 * terms) * h)))
    mexErrMsgTxt("The points, 'rx', 'p' and 'h' are too large together for double precision.");

  const int int_N = static_cast<int>(N);
  const int int_M = static_cast<int>(M);
  // Every n >= K - 1 takes all intervals, so larger values lose nothing.
  const int int_n = n >= INT_MAX ? INT_MAX : static_cast<int>(n);

  plhs[0] = mxCreateDoubleMatrix(1, static_cast<std::size_t>(int_M), mxREAL);
  double* E = mxGetPr(plhs[0]);
  bool out_of_memory = false;
  try {
    std::unique_ptr<ErfcSumEvaluator> ev(new ErfcSumEvaluator(
        int_N, int_M, qd, xd, yd, int_p, h, rx, r, int_n, E));
    ev->Evaluate();
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  // Reported outside the try block: the host's error routine may throw.
  if (out_of_memory) mexErrMsgTxt("Not enough memory for the interval tables.");
}
