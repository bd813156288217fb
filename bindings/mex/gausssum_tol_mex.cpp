// gausssum_tol as a MEX file: [G, info] = gausssum_tol(q, x, y, tol, ...).
#include "tol_mex.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  erfcsum::mex::Run(erfcsum::gateway::Entry::kGausssumTol, nlhs, plhs, nrhs, prhs);
}
