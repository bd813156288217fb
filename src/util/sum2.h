#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "util/scratch.h"

namespace erfcsum {

// a + b rounded, its rounding error in *err exactly (Knuth's two-sum,
// without branches).
inline double TwoSum(double a, double b, double* err) {
  const double t = a + b, z = t - a;
  *err = (a - (t - z)) + (b - z);
  return t;
}

// A sum that carries the rounding of every addition, so that weight sums
// over millions of points stay exact to a few units of the last place.
struct Sum2 {
  double s = 0, c = 0;
  void Add(double v) {
    double err;
    s = TwoSum(s, v, &err);
    c += err;
  }
  void Add(const Sum2& o) { Add(o.s), Add(o.c); }
  double Value() const { return s + c; }
};

// Rows of two tables (a values a row in one, b in the other, row k of each
// for the same interval) that take terms plainly. Once a row has been
// counted `flush` times it is added into a second plain row of its own and
// cleared, and once that one has taken `flush` rows it is moved into a
// compensated row. Counting after each batch of at most `flush` terms
// keeps every plain sum at fewer than 2 flush terms on either level, so a
// row's rounding is that of 4 flush terms however many its interval holds,
// while the compensated sums cost a few operations per flush^2 terms.
// The further rows exist only for the rows that fill up.
class Carry {
 public:
  Carry(std::size_t rows, std::size_t a, std::size_t b, int flush)
      : a_(a), b_(b), flush_(flush), count_(rows, 0), count2_(rows, 0), at_(rows, -1) {}
  // One term more in row k of A (at A + k a) and of B (at B + k b).
  void Count(std::size_t k, double* A, double* B) {
    if (++count_[k] >= flush_) Move(k, A, B);
  }
  // One term more in each of the rows keys[0 .. count), counted in a
  // loop of plain increments first, and then the full ones moved on.
  void CountAll(const std::int32_t* keys, std::ptrdiff_t count, double* A, double* B) {
    std::int32_t* c = count_.data();
    for (std::ptrdiff_t i = 0; i < count; ++i) ++c[keys[i]];
    for (std::ptrdiff_t i = 0; i < count; ++i)
      if (c[keys[i]] >= flush_) Move(static_cast<std::size_t>(keys[i]), A, B);
  }
  // Every row moved on, whatever its count: for callers that count for
  // all rows at once.
  void MoveAll(double* A, double* B) {
    if (!all_) {
      // Every row at once, in row order: one block each, from the kept
      // memory (on the heap, tables this size were fresh pages every call).
      const std::size_t values = at_.size() * (a_ + b_);
      all_second_.reset(new Buffer<double>(values));
      all_third_.reset(new Buffer<Sum2>(values));
      double* second = all_second_->data();
      Sum2* third = all_third_->data();
      std::fill(second, second + values, 0.0);
      std::fill(third, third + values, Sum2());
      for (std::size_t k = 0; k < at_.size(); ++k)
        if (at_[k] >= 0)
          for (std::size_t i = 0; i < a_ + b_; ++i)
            second[k * (a_ + b_) + i] = Second(k)[i], third[k * (a_ + b_) + i] = Third(k)[i];
      for (std::size_t k = 0; k < at_.size(); ++k) at_[k] = static_cast<std::int64_t>(k);
      all_ = true;
    }
    for (std::size_t k = 0; k < at_.size(); ++k) Move(k, A, B);
  }
  // Every further row added back into its plain row.
  void Finish(double* A, double* B) {
    for (std::size_t k = 0; k < at_.size(); ++k) {
      if (at_[k] < 0) continue;
      Move(k, A, B);
      double* second = Second(k);
      Sum2* c = Third(k);
      for (std::size_t i = 0; i < a_ + b_; ++i) c[i].Add(second[i]);
      for (std::size_t i = 0; i < a_; ++i) A[k * a_ + i] = c[i].Value();
      for (std::size_t i = 0; i < b_; ++i) B[k * b_ + i] = c[a_ + i].Value();
    }
  }

 private:
  double* Second(std::size_t k) {
    return (all_ ? all_second_->data() : second_.data()) + static_cast<std::size_t>(at_[k]) * (a_ + b_);
  }
  Sum2* Third(std::size_t k) {
    return (all_ ? all_third_->data() : third_.data()) + static_cast<std::size_t>(at_[k]) * (a_ + b_);
  }
  void Move(std::size_t k, double* A, double* B) {
    if (at_[k] < 0) {  // never once all_: every row has its place then
      at_[k] = static_cast<std::int64_t>(second_.size() / (a_ + b_));
      second_.resize(second_.size() + a_ + b_, 0.0);
      third_.resize(third_.size() + a_ + b_);
    }
    double* second = Second(k);
    double *ra = A + k * a_, *rb = B + k * b_;
    for (std::size_t i = 0; i < a_; ++i) second[i] += ra[i], ra[i] = 0;
    for (std::size_t i = 0; i < b_; ++i) second[a_ + i] += rb[i], rb[i] = 0;
    count_[k] = 0;
    if (++count2_[k] < flush_) return;
    Sum2* c = Third(k);
    for (std::size_t i = 0; i < a_ + b_; ++i) c[i].Add(second[i]), second[i] = 0;
    count2_[k] = 0;
  }

  std::size_t a_, b_;
  int flush_;
  bool all_ = false;  // every row has its further rows
  std::vector<std::int32_t> count_, count2_;
  std::vector<std::int64_t> at_;
  std::vector<double> second_;
  std::vector<Sum2> third_;
  std::unique_ptr<Buffer<double>> all_second_;  // every row's, once all_
  std::unique_ptr<Buffer<Sum2>> all_third_;
};

// 2 C(end) - C(a) - C(b) for prefix sums C: the weights of [a, b) once and
// of everything right of it twice (with a = b, twice those from b on).
// The two differences of the large parts and their sum are each taken
// with their rounding (two-sum), side by side rather than as one chain of
// six (a row's weights cost a chain's latency at every target interval);
// the roundings and the small parts, all of the order of an ulp of the
// terms, are added plainly at the end.
inline double NearAndRight(const Sum2& total, const Sum2& Ca, const Sum2& Cb) {
  double e1, e2, e3;
  const double d1 = TwoSum(total.s, -Ca.s, &e1), d2 = TwoSum(total.s, -Cb.s, &e2);
  const double d = TwoSum(d1, d2, &e3);
  return d + (((e1 + e2) + e3) + ((2 * total.c - Ca.c) - Cb.c));
}

}  // namespace erfcsum
