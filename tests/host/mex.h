#pragma once

// A small stand-in for the MEX host, for tests only: the array operations
// and the error routines that the gateways call, with arrays of the classes
// and shapes the tests need (mex_host.h). The error routines throw
// host::MexError, which carries the message and the identifier.

#include <cstddef>

typedef std::size_t mwSize;
typedef bool mxLogical;
typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;
typedef enum {
  mxUNKNOWN_CLASS, mxCELL_CLASS, mxSTRUCT_CLASS, mxLOGICAL_CLASS, mxCHAR_CLASS,
  mxVOID_CLASS, mxDOUBLE_CLASS, mxSINGLE_CLASS, mxINT8_CLASS, mxUINT8_CLASS,
  mxINT16_CLASS, mxUINT16_CLASS, mxINT32_CLASS, mxUINT32_CLASS, mxINT64_CLASS,
  mxUINT64_CLASS
} mxClassID;
typedef struct mxArray_tag mxArray;

extern "C" {
bool mxIsDouble(const mxArray* a);
bool mxIsComplex(const mxArray* a);
bool mxIsSparse(const mxArray* a);
bool mxIsNumeric(const mxArray* a);
bool mxIsLogical(const mxArray* a);
bool mxIsChar(const mxArray* a);
mxClassID mxGetClassID(const mxArray* a);
mwSize mxGetM(const mxArray* a);
mwSize mxGetN(const mxArray* a);
mwSize mxGetNumberOfDimensions(const mxArray* a);
mwSize mxGetNumberOfElements(const mxArray* a);
double mxGetScalar(const mxArray* a);
double* mxGetPr(const mxArray* a);
void* mxGetData(const mxArray* a);
int mxGetString(const mxArray* a, char* buf, mwSize len);
mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity c);
// Double only. Its values are NaN, so that one never written shows.
mxArray* mxCreateUninitNumericMatrix(mwSize m, mwSize n, mxClassID cls, mxComplexity c);
mxArray* mxCreateDoubleScalar(double v);
mxArray* mxCreateString(const char* s);
mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** names);
void mxSetField(mxArray* s, mwSize index, const char* name, mxArray* value);
[[noreturn]] void mexErrMsgTxt(const char* message);
[[noreturn]] void mexErrMsgIdAndTxt(const char* id, const char* format, ...);
}
