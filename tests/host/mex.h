#pragma once

// A small stand-in for the MEX host, for tests only: the array operations
// and the error routine that the gateway calls, with arrays of the classes
// and shapes the tests need (mex_host.h). The error routine throws
// host::MexError, which carries the message.

#include <cstddef>

typedef std::size_t mwSize;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;
typedef struct mxArray_tag mxArray;

extern "C" {
bool mxIsDouble(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsSparse(const mxArray* a);
mwSize mxGetM(const mxArray* a);
mwSize mxGetN(const mxArray* a);
double mxGetScalar(const mxArray* a);
double* mxGetPr(const mxArray* a);
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity c);
[[noreturn]] void mexErrMsgTxt(const char* message);
}
