// erfcsum_tol and gausssum_tol as Octave's own extension (.oct files), the
// Octave build of the binding whose MEX build (tol_mex.h) MATLAB takes.
// Through Octave's MEX API each result is made twice: in the MEX file's
// array, then copied into a value of Octave's own, page faults included
// (at N = M = 1e7, 0.12 s of a 0.3 s call). Here the sums are written
// straight into the array that Octave returns, and the inputs are read
// where they lie. The help text is in erfcsum_tol.m and gausssum_tol.m
// beside these files.
#include <octave/oct.h>
#include <octave/oct-map.h>
#include <octave/oct-shlib.h>
#include <octave/parse.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "huge_pages.h"
#include "tol_gateway.h"

namespace {

using erfcsum::ArgInfo;
namespace gateway = erfcsum::gateway;

// A new array, its values not set: the sums write every one.
NDArray Uninitialised(std::int64_t rows, std::int64_t cols) {
  const dim_vector dims(static_cast<octave_idx_type>(rows), static_cast<octave_idx_type>(cols));
  const std::size_t count = static_cast<std::size_t>(rows) * static_cast<std::size_t>(cols);
  if (count == 0) return NDArray(dims);
  // Octave's own arrays come from operator new (and go back to it); an
  // NDArray of the dimensions alone would write every value first.
  double* data = std::allocator<double>().allocate(count);
  erfcsum::AdviseHugePages(data, count * sizeof(double));
  try {
    return NDArray(Array<double>(data, dims));
  } catch (...) {
    std::allocator<double>().deallocate(data, count);
    throw;
  }
}

class Host {
 public:
  explicit Host(const octave_value_list& args) : args_(args) {}

  ArgInfo Describe(int k) const {
    const octave_value& a = args_(k);
    ArgInfo d;
    d.kind = a.isnumeric() ? ArgInfo::kNumeric
             : a.islogical() ? ArgInfo::kLogical
             : a.is_string() ? ArgInfo::kChar
                             : ArgInfo::kOther;
    d.complex = a.iscomplex();
    d.sparse = a.issparse();
    const dim_vector dims = a.dims();
    d.dims = dims.ndims();
    d.rows = dims(0);
    d.cols = 1;
    for (int k = 1; k < dims.ndims(); ++k) d.cols *= dims(k);
    return d;
  }
  double Scalar(int k) const {
    const octave_value& a = args_(k);
    return a.numel() == 1 && (a.isnumeric() || a.islogical()) && !a.iscomplex() ? a.double_value() : NAN;
  }
  bool IsText(int k) const { return args_(k).is_string(); }
  // All the characters, column by column, as the MEX API reads them.
  std::string Text(int k) const {
    const charNDArray chars = args_(k).char_array_value();
    return std::string(chars.data(), static_cast<std::size_t>(chars.numel()));
  }
  const double* Doubles(int k, std::vector<double>&) {
    // Double data is shared, not copied; other classes, ranges and sparse
    // arrays are made into full doubles, held until the call ends.
    held_[k] = args_(k).array_value();
    return held_[k].data();
  }
  double* Result(int out, std::int64_t rows, std::int64_t cols) {
    // Held as an array until the sums are done: a value of one element
    // would be made a scalar of its own at once, and this one freed.
    results_[out] = Uninitialised(rows, cols);
    results_count_ = out + 1;
    return results_[out].fortran_vec();
  }
  void InfoResult(int out, const gateway::InfoValues& v) {
    octave_scalar_map s;
    const double numbers[] = {v.p, v.h, v.w, v.n, v.bound, v.cut};
    s.assign("method", v.method);
    for (int k = 0; k < 6; ++k) s.assign(gateway::kInfoNames[k + 1], numbers[k]);
    RowVector predicted(3);
    for (int k = 0; k < 3; ++k) predicted(k) = v.predicted[k];
    s.assign("predicted", predicted);
    s.assign("seconds", v.seconds);
    s.assign("threads", v.threads);
    info_ = s;
    info_out_ = out;
  }

  octave_value_list Outputs() const {
    octave_value_list out;
    for (int k = 0; k < results_count_; ++k) out(k) = results_[k];
    if (info_out_ >= 0) out(info_out_) = info_;
    return out;
  }

 private:
  const octave_value_list& args_;
  NDArray held_[3];
  NDArray results_[2];
  int results_count_ = 0;
  octave_value info_;
  int info_out_ = -1;
};

octave_value_list Call(gateway::Entry entry, const octave_value_list& args, int nargout) {
  gateway::Failure failure;
  try {
    Host host(args);
    gateway::Run(host, entry, nargout, args.length());
    return host.Outputs();
  } catch (...) {
    failure = gateway::Caught();
  }
  // Raised outside the catch block, every object of the call gone.
  error_with_id(failure.id, "%s: %s", gateway::EntryName(entry), failure.message);
}

// The help text of the .m file beside the .oct file (the one place it is
// kept, the MEX files' too), read when Octave loads the function.
std::string HelpBeside(const octave::dynamic_library& library) {
  std::string file = library.file_name();
  const std::size_t dot = file.rfind(".oct");
  if (dot == std::string::npos) return std::string();
  file.replace(dot, std::string::npos, ".m");
  bool found = false;
  try {
    return octave::get_help_from_file(file, found);
  } catch (...) {
    return std::string();
  }
}

}  // namespace

// The doc argument is evaluated in the installer Octave calls on loading,
// whose library handle is named shl.
DEFUN_DLD(erfcsum_tol, args, nargout, HelpBeside(shl))
{
  return Call(gateway::Entry::kErfcsumTol, args, nargout);
}

DEFUN_DLD(gausssum_tol, args, nargout, HelpBeside(shl))
{
  return Call(gateway::Entry::kGausssumTol, args, nargout);
}
