// Turns bytes into a call of the private entry behind erfcsum_tol and
// erfcsum_params inside the stand-in host: a mode or not, 0 to 9 further
// arguments of any class, shape and value, 0 to 4 outputs. Every call must
// end with an identified error of one of the three names, or with results
// of the promised shape that are finite wherever the inputs are. A sum
// that passes every check must be right: each E and G within tol per unit
// of its row's sum(abs(q)) of the sums in long double.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "exact_sums.h"
#include "fuzz_input.h"
#include "mex_host.h"
#include "choice/parameters.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

namespace {

using fuzz::Array;
using fuzz::Bytes;
using fuzz::Value;
using host::ArrayDesc;
using host::Class;

ArrayDesc Text(const char* s) {
  const std::string t(s);
  return ArrayDesc{Class::kChar, 1, t.size(), std::vector<double>(t.begin(), t.end())};
}

// Points on a scale and offset of their own, some on edge values, some on
// the interval lines of width w or one or two ulps beside them.
ArrayDesc Points(Bytes& b, int count, bool column, double w) {
  ArrayDesc s{Class::kDouble, column ? static_cast<mwSize>(count) : 1,
              column ? 1 : static_cast<mwSize>(count), {}};
  const double scale = std::ldexp(1.0, b.Next() % 48 - 8);  // 1/256 .. 2^39
  const double offset = b.Next() % 4 == 0 ? std::ldexp(1.0, b.Next() % 50) : 0;
  const int lines = b.Next() % 4;  // out of 16: how many points go on lines
  for (int i = 0; i < count; ++i) {
    const int pick = b.Next() % 16;
    s.values.push_back(pick == 0       ? Value(b)
                       : pick <= lines * 3 ? fuzz::GridPoint(b, w)
                                         : offset + (static_cast<int>(b.Next()) - 128) / 128.0 * scale);
  }
  return s;
}

// A 'sum' call that passes most checks, with one or two inputs disturbed
// (none when *intact is left true).
std::vector<ArrayDesc> NearlyGood(Bytes& b, bool* intact) {
  const int N = b.Next() % 40, M = b.Next() % 40, W = 1 + b.Next() % 3;
  ArrayDesc q{Class::kDouble, static_cast<mwSize>(W), static_cast<mwSize>(N), {}};
  for (int i = 0; i < W * N; ++i) q.values.push_back((static_cast<int>(b.Next()) - 128) / 64.0);
  const double tols[] = {erfcsum::kSmallestTol, 1e-14, 1e-12, 1e-10, 1e-7, 1e-3, 0.5};
  const char* methods[] = {"auto", "series", "Series", "windowed", "direct"};
  const double w = fuzz::kGridWidths[b.Next() % fuzz::kGridWidthCount];
  std::vector<ArrayDesc> a = {Text("sum"), q, Points(b, N, b.Next() % 2, w),
                              Points(b, M, b.Next() % 2, w),
                              ArrayDesc{Class::kDouble, 1, 1, {tols[b.Next() % 7]}},
                              ArrayDesc{Class::kDouble, 1, 1, {static_cast<double>(b.Next() % 2)}},
                              Text(methods[b.Next() % 5]),
                              ArrayDesc{Class::kDouble, 1, 1, {1.0 + b.Next() % 3}}};
  *intact = true;
  for (int k = b.Next() % 3; k > 0; --k) a[1 + b.Next() % 7] = Array(b), *intact = false;
  return a;
}

// E (and G) of an intact call against the sums in long double: within
// tol * sum(abs(q)) of each row, and 1e-300 for rows of zeros.
void CheckSums(const std::vector<ArrayDesc>& a, const std::vector<host::Output>& out, bool gauss) {
  const ArrayDesc &q = a[1], &x = a[2], &y = a[3];
  const std::size_t N = x.values.size(), M = y.values.size();
  const std::size_t W = N > 0 ? q.values.size() / N : q.m;
  const double tol = a[4].values[0];
  for (std::size_t r = 0; r < W; ++r) {
    erfcsum::ref::Exact weight;
    for (std::size_t i = 0; i < N; ++i) weight.Add(std::fabs(q.values[i * W + r]));
    const double allowed = tol * static_cast<double>(weight.Value()) + 1e-300;
    for (std::size_t j = 0; j < M; ++j) {
      erfcsum::ref::Exact e, g;
      for (std::size_t i = 0; i < N; ++i) {
        const long double z = static_cast<long double>(y.values[j]) - x.values[i];
        const long double qi = q.values[i * W + r];
        e.Add(qi * erfcl(z)), g.Add(qi * expl(-z * z));
      }
      const long double want[2] = {e.Value(), g.Value()};
      for (int k = 0; k < (gauss ? 2 : 1) && k < static_cast<int>(out.size()); ++k) {
        const double got = out[k].values[j * W + r];
        if (!(std::fabs(got - static_cast<double>(want[k])) <= allowed)) {
          std::fprintf(stderr,
                       "engine_fuzz: %s of row %zu at y = %.17g is %.17g, not %.17g within %.3g "
                       "(tol %g, method %s, N %zu, M %zu)\n",
                       k ? "G" : "E", r, y.values[j], got, static_cast<double>(want[k]), allowed, tol,
                       std::string(a[6].values.begin(), a[6].values.end()).c_str(), N, M);
          std::abort();
        }
      }
    }
  }
}

bool Known(const host::Outcome& o) {
  const std::string& m = o.message;
  return o.id.compare(0, 8, "erfcsum:") == 0 &&
         (m.compare(0, 13, "erfcsum_tol: ") == 0 || m.compare(0, 16, "erfcsum_params: ") == 0 ||
          m.compare(0, 16, "erfcsum_engine: ") == 0);
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "engine_fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes b(data, size);
  const std::uint8_t head = b.Next();
  const int nlhs = head % 5;
  std::vector<ArrayDesc> descs;
  bool intact = false;
  if (head & 8) {
    descs = NearlyGood(b, &intact);
  } else {
    if (head & 16) descs.push_back(Text(head & 32 ? "params" : "sum"));
    for (int k = b.Next() % 10; k > 0; --k) descs.push_back(Array(b));
  }
  std::vector<mxArray*> args;
  for (const ArrayDesc& s : descs) args.push_back(host::Make(s));
  const host::Outcome o =
      host::Call(mexFunction, nlhs, std::vector<const mxArray*>(args.begin(), args.end()));
  for (mxArray* a : args) host::Free(a);

  if (o.failed) {
    if (!Known(o)) {
      std::fprintf(stderr, "engine_fuzz: unknown error %s: %s\n", o.id.c_str(), o.message.c_str());
      std::abort();
    }
    return 0;
  }
  Check(o.stray == 0, "an array was left behind");
  if (descs.size() != 8 || descs[0].cls != Class::kChar || descs[0].values.size() != 3) return 0;
  // A sum: E (and G) W x M, or the shape of y; finite for finite moderate q.
  const ArrayDesc &q = descs[1], &x = descs[2], &y = descs[3];
  const mwSize N = x.m * x.n * x.pages;
  const bool one = (q.m == 1 && q.n == N) || (q.n == 1 && q.m == N) || (q.m == 0 && q.n == 0 && N == 0);
  const mwSize W = one ? 1 : q.m;
  // W rows of weights (0 among them) give W x M, a single row the shape of y.
  const mwSize rows = W != 1 ? W : y.m, cols = W != 1 ? y.m * y.n * y.pages : y.n * y.pages;
  double weight = 0;
  for (double v : q.values) weight += std::fabs(v);
  for (std::size_t k = 0; k < o.outputs.size() && k < 2; ++k) {
    const host::Output& out = o.outputs[k];
    const ArrayDesc& g = descs[5];
    // Other classes may round a flag to 0; only a plain 1 surely asks for G.
    const bool gauss = g.cls == Class::kDouble && !g.complex && g.values.size() == 1 && g.values[0] == 1;
    if (k == 1 && !gauss && out.rows == 0 && out.cols == 0) continue;  // G not asked for
    Check(out.cls == Class::kDouble && !out.complex, "a result is not real double");
    if (out.rows != rows || out.cols != cols) {
      std::fprintf(stderr, "engine_fuzz: result %zu is %zu x %zu, not %zu x %zu\n", k,
                   static_cast<std::size_t>(out.rows), static_cast<std::size_t>(out.cols),
                   static_cast<std::size_t>(rows), static_cast<std::size_t>(cols));
      std::abort();
    }
    if (weight < 1e300)
      for (double v : out.values) Check(std::isfinite(v), "a result is not finite");
  }
  if (intact) {
    const ArrayDesc& g = descs[5];
    CheckSums(descs, o.outputs, g.values[0] == 1);
  }
  return 0;
}
