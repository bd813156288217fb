// The private MEX entry behind erfcsum_params, and the engine's sums for
// .m code of the package's own (erfcsum_tol itself is compiled: tol_gateway.h):
//   [E, G, info] = erfcsum_engine('sum', q, x, y, tol, gauss, method, threads)
//   [p, h, rx, n, info] = erfcsum_engine('params', tol, spread, N, M)
// It only checks and converts; the .m files give the user's interface.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "mex.h"
#include "erfc_sum_params.h"
#include "mex_args.h"
#include "tol_gateway.h"

namespace {

using erfcsum::Error;
using erfcsum::ErrorKind;
using erfcsum::mex::Describe;
using erfcsum::mex::Doubles;
using erfcsum::mex::ScalarOf;
using erfcsum::gateway::HostInterrupted;

[[noreturn]] void Fail(const char* id, const std::string& message) {
  throw Error(ErrorKind::kValue, id, message);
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
  if (nlhs >= 3) plhs[2] = erfcsum::mex::InfoStruct(erfcsum::gateway::ValuesOf(r));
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
