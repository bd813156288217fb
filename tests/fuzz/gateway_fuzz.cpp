// Turns bytes into a call of the gateway inside the stand-in host: 0 to 12
// arguments of any class, shape and value, and 0 to 2 outputs. Every call
// must end with a known message, or with a 1 x M real row that is finite
// wherever the inputs are finite and moderate.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "erfc_sum_evaluator.h"
#include "erfc_sum_limits.h"
#include "fuzz_input.h"
#include "known_messages.h"
#include "mex_entry.h"
#include "mex_host.h"

namespace {

using fuzz::Array;
using fuzz::Bytes;
using fuzz::Value;
using host::ArrayDesc;
using host::Class;

// A call that passes the shape checks, with one or two inputs disturbed.
std::vector<ArrayDesc> NearlyGood(Bytes& b) {
  const int N = 1 + b.Next() % 32, M = 1 + b.Next() % 32;
  auto row = [&](int len, bool points) {
    ArrayDesc s{Class::kDouble, 1, static_cast<mwSize>(len), {}};
    const double scale = points ? (1 + b.Next() % 8) * 0.25 : 1.0;
    for (int i = 0; i < len; ++i)
      s.values.push_back(b.Next() % 8 ? (static_cast<int>(b.Next()) - 128) * scale : Value(b));
    return s;
  };
  auto scalar = [&](double sensible) {
    return ArrayDesc{Class::kDouble, 1, 1, {b.Next() % 6 ? sensible : Value(b)}};
  };
  std::vector<ArrayDesc> a = {scalar(N), scalar(M), row(N, false), row(N, true),
                         row(M, true), scalar(b.Next() % 41),
                         scalar(0.02 * (1 + b.Next() % 20)),
                         scalar(0.125 * (1 + b.Next() % 16)), scalar(1),
                         scalar(b.Next() % 12)};
  for (int k = b.Next() % 3; k > 0; --k) a[b.Next() % 10] = Array(b);
  return a;
}

// The value the gateway reads from a scalar argument, NaN for others.
double ScalarOf(const ArrayDesc& s) {
  if (s.cls != Class::kDouble || s.complex || s.m * s.n != 1) return NAN;
  for (double v : s.values)
    if (!s.sparse || v != 0) return v;
  return 0;
}

// Keeps each run fast: calls the gateway would accept but that would take
// long or hold much memory (many intervals, many pairs, large tables) are
// left out; refused ones are not. Only the points, p, h, rx and n decide
// that, by the gateway's own limits.
bool TooSlow(const std::vector<ArrayDesc>& a) {
  if (a.size() != 10) return false;
  double lo = INFINITY, hi = -INFINITY;
  for (int k : {3, 4}) {
    if (a[k].cls != Class::kDouble || a[k].sparse || a[k].complex) return false;
    for (double v : a[k].values) {
      if (!std::isfinite(v)) return false;
      lo = std::fmin(lo, v), hi = std::fmax(hi, v);
    }
  }
  const double p = std::trunc(ScalarOf(a[5])), h = ScalarOf(a[6]);
  const double rx = ScalarOf(a[7]), n = std::trunc(ScalarOf(a[9]));
  if (!(p >= 0 && p <= erfcsum::kMaxTerms) || !(h > 0) || !std::isfinite(h) ||
      !(rx > 0) || !std::isfinite(rx) || !(n >= 0))
    return false;
  const double terms = ErfcSumEvaluator::TermsUsed(static_cast<int>(p), h);
  const double K = std::fmax(1, std::ceil((hi - lo) / (rx + rx)));
  if (!(erfcsum::TableBytes(K, terms) <= erfcsum::kMaxTableBytes)) return false;
  const double N = a[3].values.size(), M = a[4].values.size();
  const double pairs = (N + M * std::fmin(2 * n + 1, K)) * terms;
  return K > 1e5 || M * K > 1e6 || pairs > 2e5 ||
         erfcsum::TableBytes(K, terms) > 64e6;
}

// Tells at exit how many of the known messages the run has seen.
struct Tally {
  std::set<std::string> seen;
  long results = 0;
  ~Tally() {
    std::fprintf(stderr, "gateway_fuzz: %zu of %zu messages seen, %ld results checked\n",
                 seen.size(), KnownMessages().size(), results);
  }
} tally;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes b(data, size);
  const std::uint8_t head = b.Next();
  const int nlhs = head & 1 ? 1 : (head >> 1) % 3;
  std::vector<ArrayDesc> descs;
  if (head & 2) {
    descs = NearlyGood(b);
  } else {
    const int nrhs = b.Next() % 13;
    for (int k = 0; k < nrhs; ++k) descs.push_back(Array(b));
  }
  if (TooSlow(descs)) return 0;

  std::vector<mxArray*> args;
  for (const ArrayDesc& s : descs) args.push_back(host::Make(s));
  const host::Outcome o =
      host::Call(mexFunction, nlhs, std::vector<const mxArray*>(args.begin(), args.end()));
  for (mxArray* a : args) host::Free(a);

  if (o.failed) {
    if (!KnownMessages().count(o.message)) {
      std::fprintf(stderr, "unknown message: %s\n", o.message.c_str());
      std::abort();
    }
    tally.seen.insert(o.message);
    return 0;
  }
  ++tally.results;
  const double M = std::trunc(ScalarOf(descs[1]));
  if (!o.out_is_real_double || o.rows != 1 || static_cast<double>(o.cols) != M) {
    std::fprintf(stderr, "result is not a 1 x M real double row\n");
    std::abort();
  }
  // Finite, moderate weights: every result is at most 2 sum |q| in size.
  double weight = 0;
  for (double v : descs[2].values) weight += std::fabs(v);
  if (std::isfinite(weight) && weight < 1e300) {
    for (double e : o.E) {
      if (!std::isfinite(e)) {
        std::fprintf(stderr, "non-finite result from finite inputs\n");
        std::abort();
      }
    }
  }
  return 0;
}
