/*
 * Turns a host's description of its arguments into the sizes of a call, or throws an Error
 * carrying a kind, an identifier and a message. CheckPoints tests types first, then vector shapes,
 * then q against the number of points, so the earliest failure decides the message. Array data is
 * not read here, only shapes and scalar values.
 */
#include "tol_args.h"

#include <cmath>
#include <string>

namespace erfcsum {
namespace {

[[noreturn]] void Fail(ErrorKind kind, const char* id, const std::string& message) {
  throw Error(kind, id, "erfcsum_tol: " + message);
}

// An empty two-dimensional array passes whatever its other size: 0 x 5 is a vector of no points.
bool IsVector(const ArgInfo& a) {
  return a.dims == 2 && (a.rows == 1 || a.cols == 1 || a.rows * a.cols == 0);
}

void CheckNumeric(const ArgInfo& a, const char* name) {
  if ((a.kind != ArgInfo::kNumeric && a.kind != ArgInfo::kLogical) || a.complex)
    Fail(ErrorKind::kType, "erfcsum:notReal",
         std::string(name) + " must be real numeric (any class but char)");
}

}  // namespace

ArgShape CheckPoints(const ArgInfo& q, const ArgInfo& x, const ArgInfo& y) {
  CheckNumeric(q, "q");
  CheckNumeric(x, "x");
  CheckNumeric(y, "y");
  if (!IsVector(x)) Fail(ErrorKind::kValue, "erfcsum:notVector", "x must be a vector");
  if (!IsVector(y)) Fail(ErrorKind::kValue, "erfcsum:notVector", "y must be a vector");
  ArgShape s;
  s.N = x.rows * x.cols;
  s.M = y.rows * y.cols;
  // 1 x N, N x 1 (or empty for N = 0): one row of weights; W x N: W rows.
  // 0 x N: no rows of weights, and so empty results.
  if (q.dims == 2 && ((q.rows == 1 && q.cols == s.N) || (q.cols == 1 && q.rows == s.N) ||
                      (q.rows == 0 && q.cols == 0 && s.N == 0))) {
    s.W = 1;
  } else if (q.dims == 2 && q.cols == s.N && q.rows >= 0) {
    // A column gets here when there is one point: q of 5 x 1 with N = 1 gives W = 5. The bound
    // comes before the narrowing to int.
    if (q.rows > kMaxRows) Fail(ErrorKind::kValue, "erfcsum:tooLarge", "q has too many rows");
    s.W = static_cast<int>(q.rows);
  } else {
    Fail(ErrorKind::kValue, "erfcsum:sizeMismatch",
         "q must hold numel(x) weights, or be a matrix of numel(x) columns (one row of weights each)");
  }
  if (s.N > kMaxPoints || s.M > kMaxPoints)
    Fail(ErrorKind::kValue, "erfcsum:tooLarge", "x and y may hold at most 4294967295 points each");
  if (s.W != 1) {
    s.out_rows = s.W, s.out_cols = s.M;
  } else {
    s.out_rows = y.rows, s.out_cols = y.cols;
  }
  return s;
}

double CheckTol(const ArgInfo& info, double value) {
  // The range test is negated so that NaN, which fails both comparisons, is refused.
  if (info.kind != ArgInfo::kNumeric || info.complex || info.rows * info.cols != 1 ||
      !(value >= kSmallestTol && value < 1))
    Fail(ErrorKind::kValue, "erfcsum:badTol", "tol must be a real scalar in [1e-13, 1)");
  return value;
}

int CheckThreads(const ArgInfo& info, double value) {
  // A fraction such as 2.5 is refused, not cut to 2 by the cast below.
  if ((info.kind != ArgInfo::kNumeric && info.kind != ArgInfo::kLogical) || info.complex ||
      info.rows * info.cols != 1 || !(value >= 0 && value <= kMaxThreads) ||
      value != std::floor(value))
    Fail(ErrorKind::kValue, "erfcsum:badThreads",
         "Threads must be a whole number from 0 (the library's choice) to 1024");
  return static_cast<int>(value);  // 0: the library chooses
}

}  // namespace erfcsum
