#pragma once

// E = erfcsum(N, M, q, x, y, p, h, rx, r, n): the 1 x M row
// E(j) ~ sum_i q(i) * erfc(y(j) - x(i)). Every input is checked before any
// work is done; a bad call ends with one fixed message through mexErrMsgTxt.

#include "mex.h"

#ifdef __cplusplus
extern "C"
#endif
    void
    mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
