#pragma once

// Test side of the stand-in host: making arrays and calling mexFunction as
// the host would, freeing afterwards whatever the call created.

#include <stdexcept>
#include <string>
#include <vector>

#include "mex.h"

namespace host {

enum class Class { kDouble, kSingle, kInt32, kLogical, kChar };

struct MexError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An array of m x n elements holding values (converted to the class), with
// an imaginary part when complex. A sparse array keeps only its nonzeros,
// as a real host does; its dimensions need not match the values when
// no_data is set (for arrays too large to hold).
struct ArrayDesc {
  Class cls = Class::kDouble;
  mwSize m = 1, n = 1;
  std::vector<double> values;
  bool complex = false;
  bool sparse = false;
  bool no_data = false;
};

mxArray* Make(const ArrayDesc& desc);
mxArray* Scalar(double v);
mxArray* Row(const std::vector<double>& v);
void Free(mxArray* a);

struct Outcome {
  bool failed = false;
  std::string message;       // when failed
  std::vector<double> E;     // the values of output 0 when not failed
  mwSize rows = 0, cols = 0;
  bool out_is_real_double = false;
  // Arrays the call created but did not hand back in an output slot.
  int stray = 0;
};

typedef void (*Entry)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Runs entry(nlhs, plhs, args.size(), args). Arrays the call created are
// freed after it, as the host frees them. Any exception other than the
// host's own error escapes, as it would bring a real host down.
Outcome Call(Entry entry, int nlhs, const std::vector<const mxArray*>& args);

}  // namespace host
