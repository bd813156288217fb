#pragma once

// What the MEX entries of the engine read from their mxArrays and give
// back, through the MEX API alone: an argument's description for tol_args,
// a scalar's value, full numeric data as doubles, and info.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mex.h"
#include "tol_args.h"
#include "tol_gateway.h"

namespace erfcsum {
namespace mex {

inline ArgInfo Describe(const mxArray* a) {
  ArgInfo d;
  d.kind = mxIsNumeric(a) ? ArgInfo::kNumeric
           : mxIsLogical(a) ? ArgInfo::kLogical
           : mxIsChar(a)    ? ArgInfo::kChar
                            : ArgInfo::kOther;
  d.complex = mxIsComplex(a);
  d.sparse = mxIsSparse(a);
  d.rows = static_cast<std::int64_t>(mxGetM(a));
  d.cols = static_cast<std::int64_t>(mxGetN(a));
  d.dims = static_cast<int>(mxGetNumberOfDimensions(a));
  return d;
}

// A real scalar's value (a sparse one's too), else NaN.
inline double ScalarOf(const mxArray* a) {
  return mxGetNumberOfElements(a) == 1 && (mxIsNumeric(a) || mxIsLogical(a)) && !mxIsComplex(a)
             ? mxGetScalar(a)
             : NAN;
}

template <typename T>
void Convert(const void* data, std::size_t count, std::vector<double>& out) {
  const T* v = static_cast<const T*>(data);
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<double>(v[i]);
}

// The values of a real full array as doubles: in place for double data, else
// converted into store. Sparse arrays are refused: their data holds only
// the nonzeros.
inline const double* Doubles(const mxArray* a, const char* name, std::vector<double>& store) {
  if (mxIsSparse(a)) throw Error(ErrorKind::kValue, "erfcsum:sparse", std::string("erfcsum_tol: ") + name + " must be full");
  const std::size_t count = mxGetNumberOfElements(a);
  const void* data = mxGetData(a);
  switch (mxGetClassID(a)) {
    case mxDOUBLE_CLASS: return mxGetPr(a);
    case mxSINGLE_CLASS: Convert<float>(data, count, store); break;
    case mxINT8_CLASS: Convert<std::int8_t>(data, count, store); break;
    case mxUINT8_CLASS: Convert<std::uint8_t>(data, count, store); break;
    case mxINT16_CLASS: Convert<std::int16_t>(data, count, store); break;
    case mxUINT16_CLASS: Convert<std::uint16_t>(data, count, store); break;
    case mxINT32_CLASS: Convert<std::int32_t>(data, count, store); break;
    case mxUINT32_CLASS: Convert<std::uint32_t>(data, count, store); break;
    case mxINT64_CLASS: Convert<std::int64_t>(data, count, store); break;
    case mxUINT64_CLASS: Convert<std::uint64_t>(data, count, store); break;
    case mxLOGICAL_CLASS: Convert<mxLogical>(data, count, store); break;
    default:
      throw Error(ErrorKind::kType, "erfcsum:notReal", std::string("erfcsum_tol: ") + name + " must be real numeric");
  }
  return store.data();
}

// info, as erfcsum_tol returns it.
inline mxArray* InfoStruct(const gateway::InfoValues& v) {
  mxArray* s = mxCreateStructMatrix(1, 1, gateway::kInfoFields, const_cast<const char**>(gateway::kInfoNames));
  const double numbers[] = {v.p, v.h, v.w, v.n, v.bound, v.cut};
  mxSetField(s, 0, "method", mxCreateString(v.method));
  for (int k = 0; k < 6; ++k) mxSetField(s, 0, gateway::kInfoNames[k + 1], mxCreateDoubleScalar(numbers[k]));
  mxArray* predicted = mxCreateDoubleMatrix(1, 3, mxREAL);
  for (int k = 0; k < 3; ++k) mxGetPr(predicted)[k] = v.predicted[k];
  mxSetField(s, 0, "predicted", predicted);
  mxSetField(s, 0, "seconds", mxCreateDoubleScalar(v.seconds));
  mxSetField(s, 0, "threads", mxCreateDoubleScalar(v.threads));
  return s;
}

}  // namespace mex
}  // namespace erfcsum
