// erfcsum for Python: erfcsum_tol and gausssum_tol over the engine, and the ten-input
// erfcsum over the pinned evaluator, on NumPy arrays. The package's Python
// layer checks the arguments first and says what is wrong in its own
// words; the checks here are those of the MEX entries, kept for any caller
// that comes straight to this module. Contiguous float64 input is not
// copied, and the GIL is released while the sums run.
#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "erfc_sum_evaluator.h"
#include <erfcsum/erfcsum.hpp>

#include "huge_pages.h"
#include "ten_input.h"
#include "tol_args.h"

namespace py = pybind11;

namespace {

[[noreturn]] void RaiseMemory(const std::string& message) {
  PyErr_SetString(PyExc_MemoryError, message.c_str());
  throw py::error_already_set();
}

[[noreturn]] void Raise(erfcsum::ErrorKind kind, const std::string& message) {
  if (kind == erfcsum::ErrorKind::kType) throw py::type_error(message);
  if (kind == erfcsum::ErrorKind::kMemory) RaiseMemory(message);
  throw py::value_error(message);
}

// Any array-like as an array, without a copy when it is one already.
py::array AsArray(const py::object& o) { return py::array::ensure(o); }

erfcsum::ArgInfo Describe(const py::array& a) {
  erfcsum::ArgInfo info;
  const char kind = a.dtype().kind();
  info.kind = kind == 'b' ? erfcsum::ArgInfo::kLogical
              : (kind == 'i' || kind == 'u' || kind == 'f' || kind == 'c') ? erfcsum::ArgInfo::kNumeric
                                                                          : erfcsum::ArgInfo::kOther;
  info.complex = kind == 'c';
  // NumPy shapes: a 1-D array is a vector, a 0-D one a scalar.
  info.dims = a.ndim() <= 2 ? 2 : static_cast<int>(a.ndim());
  if (a.ndim() == 0) {
    info.rows = info.cols = 1;
  } else if (a.ndim() == 1) {
    info.rows = 1, info.cols = a.shape(0);
  } else {
    info.rows = a.shape(0), info.cols = 1;
    for (py::ssize_t k = 1; k < a.ndim(); ++k) info.cols *= a.shape(k);
  }
  return info;
}

using Fortran = py::array_t<double, py::array::f_style>;

// float64 in column-major order (q as W x N: q[s + W i]), converted only
// when it is not so already. The kinds were checked before, so what can
// still fail is the memory of the copy.
Fortran Doubles(const py::array& a, const char* name) {
  auto d = py::array_t<double, py::array::f_style | py::array::forcecast>::ensure(a);
  if (!d) RaiseMemory(std::string("erfcsum_tol: not enough memory to convert ") + name + " to float64");
  return std::move(d);
}

// Memory of result arrays that Python has let go, kept for the next
// results: the heap hands blocks of this size back to the system when
// they are freed (glibc trims E and G of a call together), so every call
// of a loop wrote its results into fresh pages, whose faults cost more
// than the sums (E and G of N = M = 1e5: 14 ns a point against 9.3).
// At most kMaxKeptMemory bytes are kept, each block at most twice the
// result it then holds; release_memory gives them back.
class ResultBlocks {
 public:
  ~ResultBlocks() { Release(); }
  // A block of at least `bytes`, its size in front of it.
  double* Take(std::size_t bytes) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      std::size_t best = blocks_.size();
      for (std::size_t k = 0; k < blocks_.size(); ++k)
        if (blocks_[k].first >= bytes && blocks_[k].first <= 2 * bytes &&
            (best == blocks_.size() || blocks_[k].first < blocks_[best].first))
          best = k;
      if (best < blocks_.size()) {
        double* d = blocks_[best].second;
        kept_ -= blocks_[best].first;
        blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(best));
        return d;
      }
    }
    void* raw = std::malloc(bytes + kHeader);
    if (!raw) throw std::bad_alloc();
    *static_cast<std::size_t*>(raw) = bytes;
    double* d = reinterpret_cast<double*>(static_cast<char*>(raw) + kHeader);
    erfcsum::AdviseHugePages(d, bytes);
    return d;
  }
  void Give(double* d) noexcept {
    void* raw = reinterpret_cast<char*>(d) - kHeader;
    const std::size_t bytes = *static_cast<std::size_t*>(raw);
    {
      std::lock_guard<std::mutex> hold(lock_);
      if (kept_ + bytes <= erfcsum::kMaxKeptMemory) {
        try {
          blocks_.emplace_back(bytes, d);
          kept_ += bytes;
          return;
        } catch (...) {
          // No room to note it: it is freed.
        }
      }
    }
    std::free(raw);
  }
  std::size_t Kept() {
    std::lock_guard<std::mutex> hold(lock_);
    return kept_;
  }
  void Release() noexcept {
    std::lock_guard<std::mutex> hold(lock_);
    for (auto& b : blocks_) std::free(reinterpret_cast<char*>(b.second) - kHeader);
    blocks_.clear();
    kept_ = 0;
  }

 private:
  static constexpr std::size_t kHeader = 64;  // the size, and the data on a cache line
  std::mutex lock_;
  std::vector<std::pair<std::size_t, double*>> blocks_;
  std::size_t kept_ = 0;
};

ResultBlocks& Blocks() {
  // Never destroyed: arrays may outlive the module.
  static ResultBlocks* blocks = new ResultBlocks;
  return *blocks;
}

// Results of fewer bytes come from NumPy as they are: the heap keeps them.
constexpr std::size_t kKeptResult = std::size_t{128} << 10;

// A result array, or MemoryError in our words rather than NumPy's failure
// passed on as something else.
Fortran Result(const std::vector<py::ssize_t>& dims, const char* name) {
  double count = 1;
  for (py::ssize_t d : dims) count *= static_cast<double>(d);
  try {
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(double);
    if (bytes < kKeptResult) return Fortran(dims);
    double* d = Blocks().Take(bytes);
    py::capsule owner(d, [](void* p) { Blocks().Give(static_cast<double*>(p)); });
    return Fortran(dims, d, owner);
  } catch (const py::error_already_set& e) {
    if (!e.matches(PyExc_MemoryError) && !e.matches(PyExc_ValueError)) throw;
  } catch (const std::bad_alloc&) {
  }
  char message[160];
  std::snprintf(message, sizeof message, "erfcsum_tol: not enough memory for %s, %.0f values (%.3g GiB)",
                name, count, count * 8 / (1 << 30));
  RaiseMemory(message);
}

// The engine asks this from the calling thread while the sums run: Python
// runs its signal handlers there, with the GIL. An exception one of them
// raises (KeyboardInterrupt for Ctrl-C) is kept, to be raised once the
// engine has ended the call and freed what it held.
// Waiting for the GIL while another Python thread runs is time lost to
// the sums (a few milliseconds a time): after a wait, the next question
// comes ten such waits later, at most 0.2 s, which keeps the loss near a
// tenth and Ctrl-C still prompt.
struct Interruption {
  using Clock = std::chrono::steady_clock;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  Clock::time_point next{};

  static bool Asked(void* context) {
    auto* self = static_cast<Interruption*>(context);
    const auto start = Clock::now();
    if (start < self->next) return false;
    py::gil_scoped_acquire gil;
    if (PyErr_CheckSignals() != 0) {
      PyErr_Fetch(&self->type, &self->value, &self->traceback);
      return true;
    }
    const auto waited = Clock::now() - start;
    self->next = start + std::min<Clock::duration>(10 * waited, std::chrono::milliseconds(200));
    return false;
  }
  // With the GIL.
  [[noreturn]] void Raise() {
    if (!type) throw py::value_error("erfcsum_tol: interrupted");
    PyErr_Restore(type, value, traceback);
    type = value = traceback = nullptr;
    throw py::error_already_set();
  }
  ~Interruption() {
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
  }
};

// What ran, with NaN or None where a field does not apply.
py::dict ReportOf(const erfcsum::Info& r, const erfcsum::ArgShape& shape) {
  using erfcsum::Method;
  const bool ran = shape.N > 0 && shape.M > 0 && shape.W > 0;
  // The mixed sum runs the series and the windowed sum's pairs both.
  const bool series = ran && (r.method == Method::kSeries || r.method == Method::kMixed);
  const bool windowed = ran && (r.method == Method::kWindowed || r.method == Method::kMixed);
  py::dict d;
  d["method"] = ran ? py::object(py::str(erfcsum::MethodName(r.method))) : py::none();
  d["p"] = series ? py::object(py::int_(r.p)) : py::none();
  d["h"] = series ? py::object(py::float_(r.h)) : py::none();
  d["w"] = series ? py::object(py::float_(r.w)) : py::none();
  d["n"] = series ? py::object(py::int_(r.n)) : py::none();
  d["bound"] = ran ? r.bound : 0.0;
  d["cut"] = windowed ? py::object(py::float_(r.cut)) : py::none();
  py::dict predicted;
  const Method order[] = {Method::kSeries, Method::kWindowed, Method::kDirect};
  for (int k = 0; k < 3; ++k)
    predicted[erfcsum::MethodName(order[k])] = ran && r.predicted[k] > 0 ? r.predicted[k] : NAN;
  d["predicted"] = predicted;
  d["seconds"] = r.seconds;
  d["threads"] = r.threads;
  return d;
}

// Returns (E or None, G or None, report or None); E is None when erfc is
// false, which asks for G alone.
py::tuple Sums(const py::object& q_in, const py::object& x_in, const py::object& y_in, double tol,
               bool erfc, bool gauss, const std::string& method, int threads, bool report,
               bool interruptible) {
  py::array qa = AsArray(q_in), xa = AsArray(x_in), ya = AsArray(y_in);
  if (!qa || !xa || !ya) throw py::type_error("erfcsum_tol: q, x and y must be arrays of real numbers");
  Interruption interruption;
  erfcsum::ArgShape shape;
  erfcsum::Options options;
  try {
    shape = erfcsum::CheckPoints(Describe(qa), Describe(xa), Describe(ya));
    erfcsum::ArgInfo scalar;
    scalar.kind = erfcsum::ArgInfo::kNumeric, scalar.rows = scalar.cols = 1;
    options.tol = erfcsum::CheckTol(scalar, tol);
    options.erfc = erfc;
    options.gauss = gauss;
    options.method = erfcsum::ParseMethod(method);
    options.threads = erfcsum::CheckThreads(scalar, threads);
    if (interruptible) {
      options.interrupted = &Interruption::Asked;
      options.interrupt_context = &interruption;
    }
  } catch (const erfcsum::Error& e) {
    Raise(e.kind, e.what());
  }
  auto q = Doubles(qa, "q"), x = Doubles(xa, "x"), y = Doubles(ya, "y");
  // E and G: W x M when W is not 1, else the shape of y.
  std::vector<py::ssize_t> dims;
  if (shape.W != 1) {
    dims = {shape.W, static_cast<py::ssize_t>(shape.M)};
  } else {
    for (py::ssize_t k = 0; k < ya.ndim(); ++k) dims.push_back(ya.shape(k));
  }
  Fortran E = erfc ? Result(dims, "E") : Fortran(std::vector<py::ssize_t>{0});
  Fortran G = gauss ? Result(dims, "G") : Fortran(std::vector<py::ssize_t>{0});
  erfcsum::Info r;
  try {
    py::gil_scoped_release free;
    r = erfcsum::Sum(q.data(), shape.W, x.data(), shape.N, y.data(), shape.M, options,
                     erfc ? E.mutable_data() : nullptr, gauss ? G.mutable_data() : nullptr);
  } catch (const erfcsum::Error& e) {
    if (e.kind == erfcsum::ErrorKind::kInterrupt) interruption.Raise();
    Raise(e.kind, e.what());
  } catch (const std::bad_alloc&) {
    RaiseMemory("erfcsum_tol: not enough memory for the sums");
  }
  return py::make_tuple(erfc ? py::object(E) : py::none(), gauss ? py::object(G) : py::none(),
                        report ? py::object(ReportOf(r, shape)) : py::none());
}

// Returns (E, G or None, report or None).
py::tuple ErfcsumTol(const py::object& q, const py::object& x, const py::object& y, double tol, bool gauss,
                     const std::string& method, int threads, bool report, bool interruptible) {
  return Sums(q, x, y, tol, true, gauss, method, threads, report, interruptible);
}

// Returns (G, report or None): G alone.
py::tuple GausssumTol(const py::object& q, const py::object& x, const py::object& y, double tol,
                      const std::string& method, int threads, bool report, bool interruptible) {
  const py::tuple r = Sums(q, x, y, tol, false, true, method, threads, report, interruptible);
  return py::make_tuple(r[1], r[2]);
}

// NumPy's answers about one of the ten inputs, for the checks that every
// host of the ten-input erfcsum shares: scalars of any real kind; rows as
// 1-D arrays or 1 x K ones; plain data as contiguous float64 (a
// non-contiguous float64 row is copied into `store`).
erfcsum::TenArg Describe(const py::object& o, py::array& store) {
  erfcsum::TenArg d;
  py::array a = AsArray(o);
  if (!a) return d;
  const char kind = a.dtype().kind();
  d.scalar = a.size() == 1 && (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f');
  if (d.scalar) d.value = py::array_t<double, py::array::forcecast>::ensure(a).data()[0];
  if (a.ndim() == 1 || (a.ndim() == 2 && a.shape(0) == 1))
    d.rows = 1, d.cols = static_cast<double>(a.size());
  else
    d.rows = a.ndim() == 0 ? 1 : static_cast<double>(a.shape(0)), d.cols = 0;
  if (a.dtype().is(py::dtype::of<double>())) {
    store = py::array_t<double, py::array::c_style>::ensure(a);
    if (!store) RaiseMemory("Not enough memory for the interval tables.");
    d.plain = true;
    d.data = static_cast<const double*>(store.data());
  }
  return d;
}

py::array_t<double> Erfcsum(const py::object& N_in, const py::object& M_in, const py::object& q_in,
                            const py::object& x_in, const py::object& y_in, const py::object& p_in,
                            const py::object& h_in, const py::object& rx_in, const py::object& r_in,
                            const py::object& n_in) {
  const py::object* in[10] = {&N_in, &M_in, &q_in, &x_in, &y_in, &p_in, &h_in, &rx_in, &r_in, &n_in};
  py::array store[10];
  erfcsum::TenArg args[10];
  for (int k = 0; k < 10; ++k) args[k] = Describe(*in[k], store[k]);
  erfcsum::TenInputRun run{};
  const erfcsum::TenInputFault fault = erfcsum::CheckTenInputs(1, 10, args, &run);
  if (fault.message) {
    if (fault.wrong_type) throw py::type_error(fault.message);
    throw py::value_error(fault.message);
  }
  const double *q = args[2].data, *x = args[3].data, *y = args[4].data;
  const double h = args[6].value, rx = args[7].value, r = args[8].value;

  // NumPy's MemoryError, with the size, when E does not fit.
  py::array_t<double> E(static_cast<py::ssize_t>(run.M));
  bool out_of_memory = false;
  {
    py::gil_scoped_release free;
    try {
      ErfcSumEvaluator ev(run.N, run.M, q, x, y, run.p, h, rx, r, run.n, E.mutable_data());
      ev.Evaluate();
    } catch (const std::bad_alloc&) {
      out_of_memory = true;
    }
  }
  if (out_of_memory) RaiseMemory("Not enough memory for the interval tables.");
  return E;
}

}  // namespace

PYBIND11_MODULE(_erfcsum, m) {
  m.doc() = "The compiled part of erfcsum; use the package erfcsum, which checks the arguments.";
  m.def("erfcsum_tol", &ErfcsumTol, py::arg("q"), py::arg("x"), py::arg("y"), py::arg("tol") = 1e-10,
        py::arg("gauss") = false, py::arg("method") = "auto", py::arg("threads") = 0,
        py::arg("report") = false, py::arg("interruptible") = false);
  m.def("gausssum_tol", &GausssumTol, py::arg("q"), py::arg("x"), py::arg("y"), py::arg("tol") = 1e-10,
        py::arg("method") = "auto", py::arg("threads") = 1, py::arg("report") = false,
        py::arg("interruptible") = false);
  m.def("erfcsum", &Erfcsum, py::arg("N"), py::arg("M"), py::arg("q"), py::arg("x"), py::arg("y"),
        py::arg("p"), py::arg("h"), py::arg("rx"), py::arg("r"), py::arg("n"));
  m.def("release_memory", [] { erfcsum::ReleaseMemory(), Blocks().Release(); });
  m.def("kept_memory", [] { return erfcsum::KeptMemory() + Blocks().Kept(); });
  m.def("available_threads", [] { return erfcsum::AvailableThreads(); });
  m.attr("SMALLEST_TOL") = erfcsum::kSmallestTol;
  m.attr("MAX_THREADS") = erfcsum::kMaxThreads;
  m.attr("MAX_KEPT") = erfcsum::kMaxKeptMemory;
}
