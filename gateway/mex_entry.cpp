#include "mex_entry.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "erfc_sum_evaluator.h"
#include "ten_input.h"

namespace {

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
  const erfcsum::TenInput in{N, M, p, h, rx, r, n, mxGetPr(q), mxGetPr(x), mxGetPr(y)};
  erfcsum::TenInputRun run{};
  if (const char* message = erfcsum::CheckTenInput(in, &run)) mexErrMsgTxt(message);

  plhs[0] = mxCreateDoubleMatrix(1, static_cast<std::size_t>(run.M), mxREAL);
  double* E = mxGetPr(plhs[0]);
  bool out_of_memory = false;
  try {
    std::unique_ptr<ErfcSumEvaluator> ev(new ErfcSumEvaluator(
        run.N, run.M, in.q, in.x, in.y, run.p, h, rx, r, run.n, E));
    ev->Evaluate();
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  // Reported outside the try block: the host's error routine may throw.
  if (out_of_memory) mexErrMsgTxt("Not enough memory for the interval tables.");
}
