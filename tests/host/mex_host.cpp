/*
 * Keeps arrays as plain byte buffers tagged with a class and serves the mx and mex calls from
 * them, so that a gateway can run inside a test program. Arrays made through the mxCreate
 * functions are also listed in one shared vector, while those from Make, Scalar, Row and String
 * belong to the caller. Call runs the entry, copies what the output slots hold into an Outcome,
 * counts the listed arrays that no slot reaches, then deletes the whole list. The copies must come
 * before the deletion. The list has no lock, so arrays must be created by one thread at a time.
 */
#include "mex_host.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

struct mxArray_tag {
  host::Class cls;
  mwSize m, n, pages;
  bool complex, sparse;
  // Exactly as many bytes as the host would hold, so that reading past
  // them is caught by the address sanitizer.
  std::unique_ptr<unsigned char[]> real, imag;
  // Bytes stored, not m * n * pages times the element size: a sparse array counts its nonzeros
  // alone, and cells, structs and no_data arrays have 0.
  std::size_t real_bytes = 0;
  // The pointers are not owned: deleting a struct leaves its field values alone, and those that
  // came from mxCreate calls are freed through the created list.
  std::vector<std::pair<std::string, mxArray*>> fields;  // of a struct
};

namespace host {
namespace {

std::vector<mxArray*> created;

std::size_t ElementSize(Class c) {
  switch (c) {
    case Class::kDouble: case Class::kInt64: case Class::kUint64: return 8;
    case Class::kSingle: case Class::kInt32: case Class::kUint32: return 4;
    case Class::kInt16: case Class::kUint16: case Class::kChar: return 2;
    case Class::kLogical: case Class::kInt8: case Class::kUint8: return 1;
    case Class::kCell: case Class::kStruct: return 8;
  }
  return 8;
}

// v converted as the host converts: integers saturate, NaN becomes 0.
template <typename T>
T Saturated(double v) {
  // NaN must go first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  const double lo = static_cast<double>(std::numeric_limits<T>::min());
  // For 64-bit types the maximum rounds up to a power of two as a double, so the test below has to
  // be >= to keep that value from the cast.
  const double hi = static_cast<double>(std::numeric_limits<T>::max());
  if (v <= lo) return std::numeric_limits<T>::min();
  if (v >= hi) return std::numeric_limits<T>::max();
  // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3, while 300 as int8 has already
  // returned 127.
  return static_cast<T>(std::round(v));
}

// Copying bytes avoids reading or writing the buffer through a pointer of another type.
template <typename T>
void Put(unsigned char* at, T v) { std::memcpy(at, &v, sizeof v); }
template <typename T>
T Get(const unsigned char* at) { T v; std::memcpy(&v, at, sizeof v); return v; }

void Store(Class c, unsigned char* at, double v) {
  switch (c) {
    case Class::kDouble: Put(at, v); break;
    case Class::kSingle: Put(at, static_cast<float>(v)); break;
    case Class::kInt8: Put(at, Saturated<std::int8_t>(v)); break;
    case Class::kUint8: Put(at, Saturated<std::uint8_t>(v)); break;
    case Class::kInt16: Put(at, Saturated<std::int16_t>(v)); break;
    case Class::kUint16: Put(at, Saturated<std::uint16_t>(v)); break;
    case Class::kInt32: Put(at, Saturated<std::int32_t>(v)); break;
    case Class::kUint32: Put(at, Saturated<std::uint32_t>(v)); break;
    case Class::kInt64: Put(at, Saturated<std::int64_t>(v)); break;
    case Class::kUint64: Put(at, Saturated<std::uint64_t>(v)); break;
    // Any nonzero value is stored as 1, NaN included.
    case Class::kLogical: *at = v != 0; break;
    case Class::kChar: Put(at, Saturated<std::uint16_t>(v)); break;
    case Class::kCell: case Class::kStruct: Put<double>(at, 0); break;
  }
}

// The reverse of Store; 64-bit integers beyond 2^53 may be rounded on the way to double.
double Load(Class c, const unsigned char* at) {
  switch (c) {
    case Class::kDouble: return Get<double>(at);
    case Class::kSingle: return Get<float>(at);
    case Class::kInt8: return Get<std::int8_t>(at);
    case Class::kUint8: return Get<std::uint8_t>(at);
    case Class::kInt16: return Get<std::int16_t>(at);
    case Class::kUint16: return Get<std::uint16_t>(at);
    case Class::kInt32: return Get<std::int32_t>(at);
    case Class::kUint32: return static_cast<double>(Get<std::uint32_t>(at));
    case Class::kInt64: return static_cast<double>(Get<std::int64_t>(at));
    case Class::kUint64: return static_cast<double>(Get<std::uint64_t>(at));
    case Class::kLogical: return *at;
    case Class::kChar: return Get<std::uint16_t>(at);
    case Class::kCell: case Class::kStruct: return 0;
  }
  return 0;
}

bool IsNumericClass(Class c) {
  return c != Class::kLogical && c != Class::kChar && c != Class::kCell && c != Class::kStruct;
}

// A copy that outlives the array, since Call deletes its arrays before it returns. Pages are
// folded into the columns, and a struct's fields are reduced to text for char and to the first
// element for the rest.
Output Snapshot(const mxArray* a) {
  Output o;
  o.cls = a->cls, o.rows = a->m, o.cols = a->n * a->pages, o.complex = a->complex;
  const std::size_t size = ElementSize(a->cls);
  if (a->cls != Class::kStruct)
    for (std::size_t i = 0; i * size < a->real_bytes; ++i) o.values.push_back(Load(a->cls, &a->real[i * size]));
  if (a->cls == Class::kChar)
    for (double v : o.values) o.text.push_back(static_cast<char>(v));
  for (const auto& f : a->fields) {
    // A field that was never set is left out.
    if (!f.second) continue;
    if (f.second->cls == Class::kChar)
      o.texts.emplace_back(f.first, Snapshot(f.second).text);
    else
      o.numbers.emplace_back(f.first, mxGetScalar(f.second));
  }
  return o;
}

// Everything an output slot holds on to.
void Reach(const mxArray* a, std::vector<const mxArray*>& seen) {
  // The check on seen counts a value shared by two fields once, and would also end a cycle.
  if (!a || std::find(seen.begin(), seen.end(), a) != seen.end()) return;
  seen.push_back(a);
  for (const auto& f : a->fields) Reach(f.second, seen);
}

}  // namespace

mxArray* Make(const ArrayDesc& s) {
  auto* a = new mxArray_tag{s.cls, s.m, s.n, s.pages, s.complex, s.sparse, nullptr, nullptr, 0, {}};
  // These keep a null data pointer, so dimensions far beyond memory can be described with no_data.
  if (s.no_data || s.cls == Class::kCell || s.cls == Class::kStruct) return a;
  std::vector<double> v = s.values;
  // A full array is padded with zeros or cut to its shape: 2 x 3 with four values gets two zeros.
  // A sparse one drops its zeros and keeps the rest in order.
  if (!s.sparse) v.resize(s.m * s.n * s.pages, 0.0);
  else v.erase(std::remove(v.begin(), v.end(), 0.0), v.end());
  const std::size_t size = ElementSize(s.cls);
  a->real_bytes = v.size() * size;
  a->real.reset(new unsigned char[a->real_bytes]);
  for (std::size_t i = 0; i < v.size(); ++i) Store(s.cls, &a->real[i * size], v[i]);
  if (s.complex) {
    a->imag.reset(new unsigned char[a->real_bytes]);
    std::memset(a->imag.get(), 0, a->real_bytes);
  }
  return a;
}

mxArray* Scalar(double v) { return Make({Class::kDouble, 1, 1, {v}}); }

mxArray* Row(const std::vector<double>& v) {
  return Make({Class::kDouble, 1, v.size(), v});
}

mxArray* String(const std::string& s) {
  return Make({Class::kChar, 1, s.size(), std::vector<double>(s.begin(), s.end())});
}

void Free(mxArray* a) { delete a; }

// Works on at most eight output slots; the entry sees nlhs already cut to that.
Outcome Call(Entry entry, int nlhs, const std::vector<const mxArray*>& args) {
  mxArray* plhs[8] = {};
  if (nlhs > 8) nlhs = 8;
  Outcome o;
  try {
    entry(nlhs, plhs, static_cast<int>(args.size()),
          const_cast<const mxArray**>(args.data()));
    const mxArray* out = plhs[0];
    if (out) {
      o.rows = out->m, o.cols = out->n;
      o.out_is_real_double = out->cls == Class::kDouble && !out->complex && !out->sparse;
      const double* d = reinterpret_cast<const double*>(out->real.get());
      // Only a full real double array has m * n doubles to copy; a sparse one may hold fewer.
      if (o.out_is_real_double) o.E.assign(d, d + out->m * out->n);
    }
    // Stops at the first empty slot, so a filled slot after a gap is not reported.
    for (int k = 0; k < (nlhs > 1 ? nlhs : 1) && plhs[k]; ++k) o.outputs.push_back(Snapshot(plhs[k]));
  } catch (const MexError& e) {
    o.failed = true;
    o.message = e.what();
    o.id = e.id;
  }
  // Slot 0 is always there (ans), even when no output was asked for.
  std::vector<const mxArray*> kept;
  // After a failure nothing is kept and nothing is counted as stray, but the arrays are still
  // deleted below.
  if (!o.failed)
    for (int k = 0; k < (nlhs > 1 ? nlhs : 1); ++k) Reach(plhs[k], kept);
  for (mxArray* a : created) {
    // Only addresses are compared, so it does no harm that kept may name arrays deleted earlier in
    // this loop.
    o.stray += !o.failed && std::find(kept.begin(), kept.end(), a) == kept.end();
    delete a;
  }
  created.clear();
  return o;
}

}  // namespace host

using host::Class;

bool mxIsDouble(const mxArray* a) { return a->cls == Class::kDouble; }
bool mxIsComplex(const mxArray* a) { return a->complex; }
bool mxIsSparse(const mxArray* a) { return a->sparse; }
bool mxIsNumeric(const mxArray* a) { return host::IsNumericClass(a->cls); }
bool mxIsLogical(const mxArray* a) { return a->cls == Class::kLogical; }
bool mxIsChar(const mxArray* a) { return a->cls == Class::kChar; }

mxClassID mxGetClassID(const mxArray* a) {
  switch (a->cls) {
    case Class::kDouble: return mxDOUBLE_CLASS;
    case Class::kSingle: return mxSINGLE_CLASS;
    case Class::kInt8: return mxINT8_CLASS;
    case Class::kUint8: return mxUINT8_CLASS;
    case Class::kInt16: return mxINT16_CLASS;
    case Class::kUint16: return mxUINT16_CLASS;
    case Class::kInt32: return mxINT32_CLASS;
    case Class::kUint32: return mxUINT32_CLASS;
    case Class::kInt64: return mxINT64_CLASS;
    case Class::kUint64: return mxUINT64_CLASS;
    case Class::kLogical: return mxLOGICAL_CLASS;
    case Class::kChar: return mxCHAR_CLASS;
    case Class::kCell: return mxCELL_CLASS;
    case Class::kStruct: return mxSTRUCT_CLASS;
  }
  return mxUNKNOWN_CLASS;
}

mwSize mxGetM(const mxArray* a) { return a->m; }
// Later dimensions fold into the columns, as in MATLAB: 2 x 3 x 4 gives 12.
mwSize mxGetN(const mxArray* a) { return a->n * a->pages; }
mwSize mxGetNumberOfDimensions(const mxArray* a) { return a->pages > 1 ? 3 : 2; }
mwSize mxGetNumberOfElements(const mxArray* a) { return a->m * a->n * a->pages; }

double mxGetScalar(const mxArray* a) {
  // The first element, or 0 for an empty or all-zero sparse array.
  if (a->real_bytes == 0) return 0;
  // For a sparse array this is the first stored nonzero, wherever it stands.
  return host::Load(a->cls, a->real.get());
}

double* mxGetPr(const mxArray* a) {
  return reinterpret_cast<double*>(a->real.get());
}

void* mxGetData(const mxArray* a) { return a->real.get(); }

int mxGetString(const mxArray* a, char* buf, mwSize len) {
  if (a->cls != Class::kChar || len == 0) return 1;
  const mwSize count = a->real_bytes / 2;
  mwSize i = 0;
  // Leaves room for the terminator: "hello" with len 4 gives "hel" and returns 1, with len 6 it
  // fits and returns 0.
  for (; i < count && i + 1 < len; ++i) {
    // Beyond ASCII a host has its own encoding; any stand-in byte will do.
    const double code = host::Load(Class::kChar, &a->real[2 * i]);
    buf[i] = code < 128 ? static_cast<char>(code) : '?';
  }
  buf[i] = 0;
  return i < count ? 1 : 0;
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity c) {
  mxArray* a = host::Make({Class::kDouble, m, n, {}, c == mxCOMPLEX});
  host::created.push_back(a);
  return a;
}

mxArray* mxCreateUninitNumericMatrix(mwSize m, mwSize n, mxClassID cls, mxComplexity c) {
  // Aborts instead of throwing, so that Call cannot take it for an error the gateway raised.
  if (cls != mxDOUBLE_CLASS) std::abort();
  mxArray* a = host::Make({Class::kDouble, m, n, std::vector<double>(m * n, NAN), c == mxCOMPLEX});
  host::created.push_back(a);
  return a;
}

mxArray* mxCreateDoubleScalar(double v) {
  mxArray* a = host::Scalar(v);
  host::created.push_back(a);
  return a;
}

mxArray* mxCreateString(const char* s) {
  mxArray* a = host::String(s);
  host::created.push_back(a);
  return a;
}

mxArray* mxCreateStructMatrix(mwSize m, mwSize n, int nfields, const char** names) {
  mxArray* a = host::Make({Class::kStruct, m, n, {}});
  for (int k = 0; k < nfields; ++k) a->fields.emplace_back(names[k], nullptr);
  host::created.push_back(a);
  return a;
}

// The index is ignored, as a struct here has one set of fields whatever its size. A value whose
// name matches no field is attached nowhere, and Call counts it as stray.
void mxSetField(mxArray* s, mwSize, const char* name, mxArray* value) {
  for (auto& f : s->fields)
    if (f.first == name) f.second = value;
}

void mexErrMsgTxt(const char* message) { throw host::MexError("", message); }

void mexErrMsgIdAndTxt(const char* id, const char* format, ...) {
  // Longer messages are cut to 2047 characters; the exception makes its own copy, so the buffer
  // may go with the stack.
  char message[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(message, sizeof message, format, args);
  va_end(args);
  throw host::MexError(id, message);
}
