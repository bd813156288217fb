#include "mex_host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

struct mxArray_tag {
  host::Class cls;
  mwSize m, n;
  bool complex, sparse;
  // Exactly as many bytes as the host would hold, so that reading past
  // them is caught by the address sanitizer.
  std::unique_ptr<unsigned char[]> real, imag;
  std::size_t real_bytes = 0;
};

namespace host {
namespace {

std::vector<mxArray*> created;

std::size_t ElementSize(Class c) {
  switch (c) {
    case Class::kDouble: return 8;
    case Class::kSingle: return 4;
    case Class::kInt32: return 4;
    case Class::kLogical: return 1;
    case Class::kChar: return 2;
  }
  return 8;
}

void Store(Class c, unsigned char* at, double v) {
  switch (c) {
    case Class::kDouble: std::memcpy(at, &v, 8); break;
    case Class::kSingle: { const float f = static_cast<float>(v); std::memcpy(at, &f, 4); break; }
    case Class::kInt32: {
      const double r = std::isnan(v) ? 0 : std::min(std::max(v, -2147483648.0), 2147483647.0);
      const std::int32_t i = static_cast<std::int32_t>(r);
      std::memcpy(at, &i, 4);
      break;
    }
    case Class::kLogical: *at = v != 0; break;
    case Class::kChar: {
      const std::uint16_t ch = static_cast<std::uint16_t>(std::isnan(v) ? 0 : std::min(std::max(v, 0.0), 65535.0));
      std::memcpy(at, &ch, 2);
      break;
    }
  }
}

double Load(Class c, const unsigned char* at) {
  switch (c) {
    case Class::kDouble: { double v; std::memcpy(&v, at, 8); return v; }
    case Class::kSingle: { float f; std::memcpy(&f, at, 4); return f; }
    case Class::kInt32: { std::int32_t i; std::memcpy(&i, at, 4); return i; }
    case Class::kLogical: return *at;
    case Class::kChar: { std::uint16_t ch; std::memcpy(&ch, at, 2); return ch; }
  }
  return 0;
}

}  // namespace

mxArray* Make(const ArrayDesc& s) {
  auto* a = new mxArray_tag{s.cls, s.m, s.n, s.complex, s.sparse, nullptr, nullptr, 0};
  if (s.no_data) return a;
  std::vector<double> v = s.values;
  if (!s.sparse) v.resize(s.m * s.n, 0.0);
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

void Free(mxArray* a) { delete a; }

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
      o.E.assign(d, d + out->m * out->n);
    }
  } catch (const MexError& e) {
    o.failed = true;
    o.message = e.what();
  }
  // Slot 0 is always there (ans), even when no output was asked for.
  const int slots = nlhs > 1 ? nlhs : 1;
  for (mxArray* a : created) {
    o.stray += std::find(plhs, plhs + slots, a) == plhs + slots;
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
mwSize mxGetM(const mxArray* a) { return a->m; }
mwSize mxGetN(const mxArray* a) { return a->n; }

double mxGetScalar(const mxArray* a) {
  // The first element, or 0 for an empty or all-zero sparse array.
  if (a->real_bytes == 0) return 0;
  return host::Load(a->cls, a->real.get());
}

double* mxGetPr(const mxArray* a) {
  return reinterpret_cast<double*>(a->real.get());
}

mxArray* mxCreateDoubleMatrix(mwSize m, mwSize n, mxComplexity c) {
  mxArray* a = host::Make({Class::kDouble, m, n, {}, c == mxCOMPLEX});
  host::created.push_back(a);
  return a;
}

void mexErrMsgTxt(const char* message) { throw host::MexError(message); }
