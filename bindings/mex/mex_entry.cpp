/*
 * Describes the ten inputs in host-free form, has CheckTenInputs judge them and fill in run, then
 * lets the evaluator write its sums straight into the output row. That row is created only once
 * the checks have passed.
 */
#include "mex_entry.h"

#include <climits>
#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "erfc_sum_evaluator.h"
#include "ten_input.h"

namespace {

// The host's answers about one input, for the shared checks.
erfcsum::TenArg Describe(const mxArray* a) {
  erfcsum::TenArg d;
  // mxGetN multiplies all dimensions after the first, so a 1 x 1 x 3 array counts 3 and is no
  // scalar; a sparse 1 x 1 double is one.
  d.scalar = mxIsDouble(a) && !mxIsComplex(a) && mxGetN(a) * mxGetM(a) == 1;
  if (d.scalar) d.value = mxGetScalar(a);
  d.rows = static_cast<double>(mxGetM(a)), d.cols = static_cast<double>(mxGetN(a));
  // The evaluator reads these arrays as plain doubles.
  d.plain = mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a);
  if (d.plain) d.data = mxGetPr(a);
  return d;
}

}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  erfcsum::TenArg args[10];
  // With any other count prhs is left unread, as it may hold fewer than ten entries.
  if (nrhs == 10)
    for (int k = 0; k < 10; ++k) args[k] = Describe(prhs[k]);
  erfcsum::TenInputRun run{};
  const erfcsum::TenInputFault fault = erfcsum::CheckTenInputs(nlhs, nrhs, args, &run);
  if (fault.message) mexErrMsgTxt(fault.message);

  plhs[0] = mxCreateDoubleMatrix(1, static_cast<std::size_t>(run.M), mxREAL);
  double* E = mxGetPr(plhs[0]);
  bool out_of_memory = false;
  try {
    // Held by unique_ptr, so a bad_alloc from Evaluate frees the evaluator before the error is
    // raised.
    std::unique_ptr<ErfcSumEvaluator> ev(new ErfcSumEvaluator(run.N, run.M, args[2].data, args[3].data,
                                                              args[4].data, run.p, args[6].value,
                                                              args[7].value, args[8].value, run.n, E));
    ev->Evaluate();
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
  }
  // Reported outside the try block: the host's error routine may throw.
  if (out_of_memory) mexErrMsgTxt("Not enough memory for the interval tables.");
}
