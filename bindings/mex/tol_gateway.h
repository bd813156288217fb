#pragma once

// erfcsum_tol and gausssum_tol as Octave and MATLAB call them, whatever the
// extension interface: the options read, the arguments checked (through
// tol_args), the sums run and the results handed back, over a thin host
// layer that knows its interface's values (tol_mex.h for the MEX API,
// tol_oct.cpp for Octave's own). Both layers thus give the same answers and
// the same errors, with the same identifiers.
//
//   [E, G, info] = erfcsum_tol (q, x, y, tol, 'Method', m, 'Threads', t)
//   [G, info] = gausssum_tol (q, x, y, tol, 'Method', m, 'Threads', t)
//
// A host layer H offers, for argument k of the call:
//   ArgInfo Describe(int k)      what tol_args asks of it
//   double Scalar(int k)         a real numeric or logical scalar's value
//                                (a sparse one's too), else NaN
//   bool IsText(int k)           a char array (or a MATLAB string)
//   std::string Text(int k)      its characters, NULs included
//   const double* Doubles(int k, std::vector<double>& store)
//                                its values as full doubles, in place when
//                                they are so already, else in store
// and, for output number out:
//   double* Result(int out, std::int64_t rows, std::int64_t cols)
//                                a new rows x cols double array for the sums
//   void InfoResult(int out, const InfoValues& info)

#include <cctype>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <dlfcn.h>
#endif

#include <erfcsum/erfcsum.hpp>

#include "tol_args.h"

namespace erfcsum {
namespace gateway {

enum class Entry { kErfcsumTol, kGausssumTol };

inline const char* EntryName(Entry e) { return e == Entry::kErfcsumTol ? "erfcsum_tol" : "gausssum_tol"; }

// The host's answer to "has the user asked to interrupt?", where it gives
// one: Octave's pending-interrupt state, or MATLAB's utIsInterruptPending,
// looked up when first asked so that the same file loads in both.
inline bool HostInterrupted(void*) {
#if defined(__unix__) || defined(__APPLE__)
  static const volatile std::sig_atomic_t* octave =
      static_cast<const volatile std::sig_atomic_t*>(dlsym(RTLD_DEFAULT, "octave_interrupt_state"));
  static bool (*const matlab)() = reinterpret_cast<bool (*)()>(dlsym(RTLD_DEFAULT, "utIsInterruptPending"));
  if (octave) return *octave > 0;
  if (matlab) return matlab();
#endif
  return false;
}

// info's fields, in their order: what ran, NaN where a field does not
// apply; predicted holds the seconds foreseen for series, windowed and
// direct, NaN where not costed; threads, those that ran the sums.
constexpr int kInfoFields = 10;
constexpr const char* kInfoNames[kInfoFields] = {"method", "p", "h", "w", "n",
                                                 "bound", "cut", "predicted", "seconds", "threads"};
struct InfoValues {
  const char* method;
  double p, h, w, n, bound, cut;
  double predicted[3];
  double seconds;
  double threads;
};

inline InfoValues ValuesOf(const Info& r) {
  // The mixed sum runs the series and the windowed sum's pairs both.
  const bool series = r.method == Method::kSeries || r.method == Method::kMixed;
  const bool windowed = r.method == Method::kWindowed || r.method == Method::kMixed;
  InfoValues v;
  v.method = MethodName(r.method);
  v.p = series ? r.p : NAN;
  v.h = series ? r.h : NAN;
  v.w = series ? r.w : NAN;
  v.n = series ? r.n : NAN;
  v.bound = r.bound;
  v.cut = windowed ? r.cut : NAN;
  for (int k = 0; k < 3; ++k) v.predicted[k] = r.predicted[k] > 0 ? r.predicted[k] : NAN;
  v.seconds = r.seconds;
  v.threads = r.threads;
  return v;
}

// Every message of the engine and of tol_args begins so; the entry's own
// name takes its place.
constexpr char kPrefix[] = "erfcsum_tol: ";

[[noreturn]] inline void Fail(const char* id, const std::string& message) {
  throw Error(ErrorKind::kValue, id, kPrefix + message);
}

inline std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The call: everything checked before any work, in the order the checks
// were always made (the options as they come, then q, x and y, tol, the
// method's name and the threads), so that a call with several faults
// names the same one.
template <class H>
void Run(H& host, Entry entry, int nargout, int nargin) {
  const bool alone = entry == Entry::kGausssumTol;
  if (nargin < 3) Fail("erfcsum:nargin", std::string("needs q, x and y; see help ") + EntryName(entry));
  if (nargout > (alone ? 2 : 3))
    Fail("erfcsum:nargin", alone ? "at most 2 outputs: G and info" : "at most 3 outputs: E, G and info");
  int k = 3, tol_arg = -1, threads_arg = -1;
  bool threads_auto = false;
  std::string method = "auto";
  if (nargin > 3 && !host.IsText(3)) tol_arg = 3, k = 4;
  for (; k < nargin; k += 2) {
    if (!host.IsText(k) || k == nargin - 1)
      Fail("erfcsum:badOption", "options come as name-value pairs after tol: 'Method' or 'Threads'");
    const std::string name = host.Text(k);
    const std::string option = Lower(name);
    if (option == "method") {
      if (!host.IsText(k + 1)) Fail("erfcsum:badMethod", "Method must be a name");
      method = host.Text(k + 1);
    } else if (option == "threads") {
      // 0 and 'auto' both ask for the cores this process may use.
      threads_auto = host.IsText(k + 1);
      threads_arg = threads_auto ? -1 : k + 1;
      if (threads_auto && Lower(host.Text(k + 1)) != "auto")
        Fail("erfcsum:badThreads",
             "Threads must be a whole number from 0 (the library's choice) to 1024, or 'auto'");
    } else {
      Fail("erfcsum:badOption", "unknown option '" + name + "'; the options are 'Method' and 'Threads'");
    }
  }

  const ArgShape shape = CheckPoints(host.Describe(0), host.Describe(1), host.Describe(2));
  Options options;
  if (tol_arg >= 0) options.tol = CheckTol(host.Describe(tol_arg), host.Scalar(tol_arg));
  if (std::strlen(method.c_str()) != method.size())
    Fail("erfcsum:badMethod", "Method must be a name without NUL characters");
  options.method = ParseMethod(method);
  // 0, 'auto' and no Threads at all leave the count to the library.
  options.threads = threads_arg >= 0 ? CheckThreads(host.Describe(threads_arg), host.Scalar(threads_arg)) : 0;
  options.interrupted = HostInterrupted;
  // G only when it is returned, and info only when asked for: each costs
  // more than a small sum.
  options.erfc = !alone;
  options.gauss = alone || nargout >= 2;
  const int info_out = alone ? 1 : 2;

  std::vector<double> qs, xs, ys;
  const double* q = host.Doubles(0, qs);
  const double* x = host.Doubles(1, xs);
  const double* y = host.Doubles(2, ys);
  int out = 0;
  double* E = alone ? nullptr : host.Result(out++, shape.out_rows, shape.out_cols);
  double* G = options.gauss ? host.Result(out++, shape.out_rows, shape.out_cols) : nullptr;
  const Info r = Sum(q, shape.W, x, shape.N, y, shape.M, options, E, G);
  if (nargout > info_out) host.InfoResult(info_out, ValuesOf(r));
}

// A failed call's identifier and message, the message without the entry's
// name (which the host layer puts in front where its host does not).
struct Failure {
  char id[64];
  char message[1024];
};

// Called from within a catch block: whatever was thrown, as a failure with
// an identifier of ours. Nothing may cross into the host, and a host's own
// failure to allocate (a result too large) says so in its message.
inline Failure Caught() {
  Failure f;
  auto set = [&f](const char* id, const char* message) {
    std::snprintf(f.id, sizeof f.id, "%s", id);
    if (std::strncmp(message, kPrefix, sizeof kPrefix - 1) == 0) message += sizeof kPrefix - 1;
    std::snprintf(f.message, sizeof f.message, "%s", message);
  };
  try {
    throw;
  } catch (const Error& e) {
    set(e.id, e.what());
  } catch (const std::bad_alloc&) {
    set("erfcsum:outOfMemory", "not enough memory");
  } catch (const std::exception& e) {
    const bool memory = std::strstr(e.what(), "out of memory") || std::strstr(e.what(), "failed to allocate");
    set(memory ? "erfcsum:outOfMemory" : "erfcsum:internal", memory ? "not enough memory" : e.what());
  } catch (...) {
    set("erfcsum:internal", "the call failed inside the engine");
  }
  return f;
}

}  // namespace gateway
}  // namespace erfcsum
