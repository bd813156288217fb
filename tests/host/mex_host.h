#pragma once

// Test side of the stand-in host: making arrays and calling a MEX entry as
// the host would, freeing afterwards whatever the call created.

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "mex.h"

namespace host {

enum class Class {
  kDouble, kSingle, kInt32, kLogical, kChar,
  kInt8, kUint8, kInt16, kUint16, kUint32, kInt64, kUint64, kCell, kStruct
};

struct MexError : std::runtime_error {
  MexError(const std::string& id, const std::string& message)
      : std::runtime_error(message), id(id) {}
  std::string id;
};

// An array of m x n x pages elements holding values (converted to the
// class), with an imaginary part when complex. A sparse array keeps only
// its nonzeros, as a real host does; its dimensions need not match the
// values when no_data is set (for arrays too large to hold). A cell array
// holds no data the gateways read.
struct ArrayDesc {
  Class cls = Class::kDouble;
  mwSize m = 1, n = 1;
  std::vector<double> values;
  bool complex = false;
  bool sparse = false;
  bool no_data = false;
  mwSize pages = 1;
};

mxArray* Make(const ArrayDesc& desc);
mxArray* Scalar(double v);
mxArray* Row(const std::vector<double>& v);
mxArray* String(const std::string& s);
void Free(mxArray* a);

// The arguments of one call, owned: freed with it, replaced one by one.
class Args {
 public:
  explicit Args(std::vector<mxArray*> a) : owned_(std::move(a)) {}
  Args(Args&& o) noexcept : owned_(std::move(o.owned_)) { o.owned_.clear(); }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;
  ~Args() {
    for (mxArray* a : owned_) Free(a);
  }
  Args& Set(int k, mxArray* a) {
    Free(owned_[k]);
    owned_[k] = a;
    return *this;
  }
  std::vector<const mxArray*> View() const { return {owned_.begin(), owned_.end()}; }

 private:
  std::vector<mxArray*> owned_;
};

// What an output held: its class and shape, its values as doubles, its text
// (char), and the scalar or text fields of a struct.
struct Output {
  Class cls = Class::kDouble;
  mwSize rows = 0, cols = 0;
  bool complex = false;
  std::vector<double> values;
  std::string text;
  std::vector<std::pair<std::string, double>> numbers;
  std::vector<std::pair<std::string, std::string>> texts;
};

struct Outcome {
  bool failed = false;
  std::string message, id;   // when failed
  std::vector<double> E;     // the values of output 0 when not failed
  mwSize rows = 0, cols = 0;
  bool out_is_real_double = false;
  std::vector<Output> outputs;  // every output slot that was filled
  // Arrays the call created but did not hand back in an output slot.
  int stray = 0;
};

typedef void (*Entry)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

// Runs entry(nlhs, plhs, args.size(), args). Arrays the call created are
// freed after it, as the host frees them. Any exception other than the
// host's own error escapes, as it would bring a real host down.
Outcome Call(Entry entry, int nlhs, const std::vector<const mxArray*>& args);

}  // namespace host
