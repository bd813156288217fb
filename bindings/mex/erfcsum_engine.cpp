// The private MEX entry behind erfcsum_tol and erfcsum_params:
//   [E, G, info] = erfcsum_engine('sum', q, x, y, tol, gauss, method, threads)
//   [p, h, rx, n, info] = erfcsum_engine('params', tol, spread, N, M)
// It only checks and converts; the .m files give the user's interface.
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#endif

#include "mex.h"
#include "erfc_sum_params.h"
#include "tol_args.h"

namespace {

using erfcsum::ArgInfo;
using erfcsum::Error;
using erfcsum::ErrorKind;

ArgInfo Describe(const mxArray* a) {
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

[[noreturn]] void Fail(const char* id, const std::string& message) {
  throw Error(ErrorKind::kValue, id, message);
}

template <typename T>
void Convert(const void* data, std::size_t count, std::vector<double>& out) {
  const T* v = static_cast<const T*>(data);
  out.resize(count);
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<double>(v[i]);
}

// The values of a real full array as doubles: in place for double data, else
// converted into store.
const double* Doubles(const mxArray* a, const char* name, std::vector<double>& store) {
  if (mxIsSparse(a)) Fail("erfcsum:sparse", std::string("erfcsum_tol: ") + name + " must be full");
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
    default: Fail("erfcsum:notReal", std::string("erfcsum_tol: ") + name + " must be real numeric");
  }
  return store.data();
}

// A real scalar's value (a sparse one's too), else NaN.
double ScalarOf(const mxArray* a) {
  return mxGetNumberOfElements(a) == 1 && (mxIsNumeric(a) || mxIsLogical(a)) && !mxIsComplex(a)
             ? mxGetScalar(a)
             : NAN;
}

// The host's answer to "has the user asked to interrupt?", where it gives
// one: Octave's pending-interrupt state, or MATLAB's utIsInterruptPending,
// looked up when first asked so that the same file loads in both.
bool HostInterrupted(void*) {
#if defined(__unix__) || defined(__APPLE__)
  static const volatile std::sig_atomic_t* octave =
      static_cast<const volatile std::sig_atomic_t*>(dlsym(RTLD_DEFAULT, "octave_interrupt_state"));
  static bool (*const matlab)() =
      reinterpret_cast<bool (*)()>(dlsym(RTLD_DEFAULT, "utIsInterruptPending"));
  if (octave) return *octave > 0;
  if (matlab) return matlab();
#endif
  return false;
}

// The name in a char array: all of it, and nothing after a NUL.
std::string NameOf(const mxArray* a) {
  const std::size_t count = mxGetNumberOfElements(a);
  std::string name(count + 1, '\0');
  if (count > 0) mxGetString(a, &name[0], count + 1);
  name.resize(std::strlen(name.c_str()));
  if (name.size() != count) Fail("erfcsum:badMethod", "erfcsum_tol: Method must be a name without NUL characters");
  return name;
}

void SetField(mxArray* s, const char* name, mxArray* value) {
  mxSetField(s, 0, name, value);
}

// A result array: every value is written by the sums, so the host need
// not clear it first.
mxArray* Result(const erfcsum::ArgShape& shape) {
  return mxCreateUninitNumericMatrix(static_cast<std::size_t>(shape.out_rows),
                                     static_cast<std::size_t>(shape.out_cols), mxDOUBLE_CLASS, mxREAL);
}

void Sums(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nlhs > 3) Fail("erfcsum:nargin", "erfcsum_tol: at most 3 outputs: E, G and info");
  if (nrhs != 7) Fail("erfcsum:nargin", "erfcsum_tol: the private entry's 'sum' takes 7 more inputs");
  const erfcsum::ArgShape shape =
      erfcsum::CheckPoints(Describe(prhs[0]), Describe(prhs[1]), Describe(prhs[2]));
  erfcsum::Options options;
  options.tol = erfcsum::CheckTol(Describe(prhs[3]), ScalarOf(prhs[3]));
  const double gauss = ScalarOf(prhs[4]);
  if (std::isnan(gauss)) Fail("erfcsum:nargin", "erfcsum_tol: the Gaussian flag must be a real scalar");
  options.gauss = gauss != 0;
  if (!mxIsChar(prhs[5])) Fail("erfcsum:badMethod", "erfcsum_tol: Method must be a name");
  options.method = erfcsum::ParseMethod(NameOf(prhs[5]));
  options.threads = erfcsum::CheckThreads(Describe(prhs[6]), ScalarOf(prhs[6]));
  options.interrupted = HostInterrupted;

  std::vector<double> qs, xs, ys;
  const double* q = Doubles(prhs[0], "q", qs);
  const double* x = Doubles(prhs[1], "x", xs);
  const double* y = Doubles(prhs[2], "y", ys);
  plhs[0] = Result(shape);
  double* G = nullptr;
  if (nlhs >= 2) {
    plhs[1] = options.gauss ? Result(shape) : mxCreateDoubleMatrix(0, 0, mxREAL);
    if (options.gauss) G = mxGetPr(plhs[1]);
  } else {
    options.gauss = false;
  }
  const erfcsum::Info r =
      erfcsum::Sum(q, shape.W, x, shape.N, y, shape.M, options, mxGetPr(plhs[0]), G);
  if (nlhs >= 3) {
    const char* fields[] = {"method", "p", "h", "w", "n", "bound", "cut", "predicted", "seconds"};
    mxArray* info = mxCreateStructMatrix(1, 1, 9, fields);
    const bool series = r.method == erfcsum::Method::kSeries;
    const bool windowed = r.method == erfcsum::Method::kWindowed;
    SetField(info, "method", mxCreateString(erfcsum::MethodName(r.method)));
    SetField(info, "p", mxCreateDoubleScalar(series ? r.p : NAN));
    SetField(info, "h", mxCreateDoubleScalar(series ? r.h : NAN));
    SetField(info, "w", mxCreateDoubleScalar(series ? r.w : NAN));
    SetField(info, "n", mxCreateDoubleScalar(series ? r.n : NAN));
    SetField(info, "bound", mxCreateDoubleScalar(r.bound));
    SetField(info, "cut", mxCreateDoubleScalar(windowed ? r.cut : NAN));
    // Predicted seconds of series, windowed and direct; NaN where not costed.
    mxArray* predicted = mxCreateDoubleMatrix(1, 3, mxREAL);
    for (int k = 0; k < 3; ++k) mxGetPr(predicted)[k] = r.predicted[k] > 0 ? r.predicted[k] : NAN;
    SetField(info, "predicted", predicted);
    SetField(info, "seconds", mxCreateDoubleScalar(r.seconds));
    plhs[2] = info;
  }
}

// Parameters of the ten-input erfcsum, for erfcsum_params.
void Params(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (nrhs != 5 || nlhs > 5) Fail("erfcsum:nargin", "erfcsum_params: the private entry's 'params' takes 4 more inputs");
  const double tol = ScalarOf(prhs[1]), spread = ScalarOf(prhs[2]);
  const double N = ScalarOf(prhs[3]), M = ScalarOf(prhs[4]);
  erfcsum::PinnedParams pp;
  if (!erfcsum::ChoosePinned(tol, spread, N, M, &pp)) {
    char message[200];
    std::snprintf(message, sizeof message,
                  "erfcsum_params: no parameters within the limits of erfcsum meet "
                  "tol = %g for a spread of %g",
                  tol, spread);
    Fail("erfcsum:noParameters", message);
  }
  plhs[0] = mxCreateDoubleScalar(pp.p);
  if (nlhs >= 2) plhs[1] = mxCreateDoubleScalar(pp.h);
  if (nlhs >= 3) plhs[2] = mxCreateDoubleScalar(pp.rx);
  if (nlhs >= 4) plhs[3] = mxCreateDoubleScalar(pp.n);
  if (nlhs >= 5) {
    const char* fields[] = {"bound", "far", "periodic", "truncation", "K", "cost"};
    mxArray* info = mxCreateStructMatrix(1, 1, 6, fields);
    SetField(info, "bound", mxCreateDoubleScalar(pp.bound.total));
    SetField(info, "far", mxCreateDoubleScalar(pp.bound.far));
    SetField(info, "periodic", mxCreateDoubleScalar(pp.bound.periodic));
    SetField(info, "truncation", mxCreateDoubleScalar(pp.bound.truncation));
    SetField(info, "K", mxCreateDoubleScalar(pp.K));
    SetField(info, "cost", mxCreateDoubleScalar(pp.cost));
    plhs[4] = info;
  }
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  // The host's error routine does not return: the message is kept where it
  // outlives this frame, and every object of the call is gone by then.
  static char id[64], message[1024];
  bool failed = false;
  try {
    char mode[8] = {0};
    if (nrhs >= 1 && mxIsChar(prhs[0])) mxGetString(prhs[0], mode, sizeof mode);
    if (std::strcmp(mode, "sum") == 0)
      Sums(nlhs, plhs, nrhs - 1, prhs + 1);
    else if (std::strcmp(mode, "params") == 0)
      Params(nlhs, plhs, nrhs, prhs);
    else
      Fail("erfcsum:nargin", "erfcsum_tol: the private entry's first input is 'sum' or 'params'");
  } catch (const Error& e) {
    std::snprintf(id, sizeof id, "%s", e.id);
    std::snprintf(message, sizeof message, "%s", e.what());
    failed = true;
  } catch (const std::bad_alloc&) {
    std::snprintf(id, sizeof id, "erfcsum:outOfMemory");
    std::snprintf(message, sizeof message, "erfcsum_tol: not enough memory");
    failed = true;
  } catch (const std::exception& e) {
    // Nothing may cross into the host: a host's own failure to allocate
    // (a result too large) says so in its message.
    const bool memory = std::strstr(e.what(), "out of memory") || std::strstr(e.what(), "failed to allocate");
    std::snprintf(id, sizeof id, memory ? "erfcsum:outOfMemory" : "erfcsum:internal");
    std::snprintf(message, sizeof message, "erfcsum_tol: %s", memory ? "not enough memory" : e.what());
    failed = true;
  } catch (...) {
    std::snprintf(id, sizeof id, "erfcsum:internal");
    std::snprintf(message, sizeof message, "erfcsum_tol: the call failed inside the engine");
    failed = true;
  }
  if (failed) mexErrMsgIdAndTxt(id, "%s", message);
}
