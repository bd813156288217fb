#pragma once

// The MEX API's layer under tol_gateway.h: erfcsum_tol.mex and
// gausssum_tol.mex for MATLAB (and for Octave, which builds the .oct files
// of tol_oct.cpp instead, since its MEX API copies every result once more).

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "mex.h"
#include "mex_args.h"
#include "tol_gateway.h"

namespace erfcsum {
namespace mex {

class Host {
 public:
  Host(mxArray** plhs, const mxArray** prhs) : plhs_(plhs), prhs_(prhs) {}

  ArgInfo Describe(int k) const { return mex::Describe(prhs_[k]); }
  double Scalar(int k) const { return ScalarOf(prhs_[k]); }
  bool IsText(int k) const { return mxIsChar(prhs_[k]) || mxIsClass(prhs_[k], "string"); }
  std::string Text(int k) const {
    const mxArray* a = prhs_[k];
    mxArray* chars = nullptr;
    if (!mxIsChar(a)) {
      // A MATLAB string: its characters, as char() gives them.
      mxArray* in = const_cast<mxArray*>(a);
      if (mexCallMATLAB(1, &chars, 1, &in, "char") != 0 || !mxIsChar(chars)) return std::string();
      a = chars;
    }
    const std::size_t count = mxGetNumberOfElements(a);
    std::string text(count + 1, '\0');
    if (count > 0) mxGetString(a, &text[0], count + 1);
    text.resize(count);
    if (chars) mxDestroyArray(chars);
    return text;
  }
  const double* Doubles(int k, std::vector<double>& store) const {
    static const char* const names[] = {"q", "x", "y"};
    const mxArray* a = prhs_[k];
    if (!mxIsSparse(a)) return mex::Doubles(a, names[k], store);
    // Sparse (double or logical): every value, the zeros too.
    const std::size_t rows = mxGetM(a), cols = mxGetN(a);
    const mwIndex* jc = mxGetJc(a);
    const mwIndex* ir = mxGetIr(a);
    store.assign(rows * cols, 0.0);
    const bool logical = mxIsLogical(a);
    const double* pr = logical ? nullptr : mxGetPr(a);
    const mxLogical* pl = logical ? mxGetLogicals(a) : nullptr;
    for (std::size_t c = 0; c < cols; ++c)
      for (mwIndex i = jc[c]; i < jc[c + 1]; ++i)
        store[ir[i] + rows * c] = logical ? static_cast<double>(pl[i]) : pr[i];
    return store.data();
  }
  // Every value is written by the sums, so the host need not clear it first.
  double* Result(int out, std::int64_t rows, std::int64_t cols) {
    plhs_[out] = mxCreateUninitNumericMatrix(static_cast<std::size_t>(rows), static_cast<std::size_t>(cols),
                                             mxDOUBLE_CLASS, mxREAL);
    return mxGetPr(plhs_[out]);
  }
  void InfoResult(int out, const gateway::InfoValues& v) { plhs_[out] = InfoStruct(v); }

 private:
  mxArray** plhs_;
  const mxArray** prhs_;
};

inline void Run(gateway::Entry entry, int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // The host's error routine does not return: the message is kept where it
  // outlives this frame, and every object of the call is gone by then.
  static gateway::Failure failure;
  bool failed = false;
  try {
    Host host(plhs, prhs);
    gateway::Run(host, entry, nlhs, nrhs);
  } catch (...) {
    failure = gateway::Caught();
    failed = true;
  }
  if (!failed) return;
#ifdef HAVE_OCTAVE
  // Octave puts the function's name before the message itself.
  mexErrMsgIdAndTxt(failure.id, "%s", failure.message);
#else
  mexErrMsgIdAndTxt(failure.id, "%s: %s", gateway::EntryName(entry), failure.message);
#endif
}

}  // namespace mex
}  // namespace erfcsum
