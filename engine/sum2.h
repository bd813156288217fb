#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace erfcsum {

// A sum that carries the rounding of every addition (Knuth's two-sum,
// without branches), so that weight sums over millions of points stay exact
// to a few units of the last place.
struct Sum2 {
  double s = 0, c = 0;
  void Add(double v) {
    const double t = s + v, z = t - s;
    c += (s - (t - z)) + (v - z);
    s = t;
  }
  void Add(const Sum2& o) { Add(o.s), Add(o.c); }
  double Value() const { return s + c; }
};

// Rows of two tables (a values a row in one, b in the other, row k of each
// for the same interval) that take terms plainly: once a row has been
// counted kFlush times it is moved into a compensated row of its own and
// cleared. Counting after each batch of at most kFlush terms keeps every
// plain row at fewer than 2 kFlush terms, so its rounding is that of a few
// terms however many its interval holds. Compensated rows exist only for
// the rows that fill up.
template <int kFlush>
class Carry {
 public:
  Carry(std::size_t rows, std::size_t a, std::size_t b) : a_(a), b_(b), count_(rows, 0), at_(rows, -1) {}
  // One term more in row k of A (at A + k a) and of B (at B + k b).
  void Count(std::size_t k, double* A, double* B) {
    if (++count_[k] >= kFlush) Move(k, A, B);
  }
  // Every compensated row added back into its plain row.
  void Finish(double* A, double* B) {
    for (std::size_t k = 0; k < at_.size(); ++k) {
      if (at_[k] < 0) continue;
      Move(k, A, B);
      const Sum2* c = &pool_[static_cast<std::size_t>(at_[k]) * (a_ + b_)];
      for (std::size_t i = 0; i < a_; ++i) A[k * a_ + i] = c[i].Value();
      for (std::size_t i = 0; i < b_; ++i) B[k * b_ + i] = c[a_ + i].Value();
    }
  }

 private:
  void Move(std::size_t k, double* A, double* B) {
    if (at_[k] < 0) {
      at_[k] = static_cast<std::int64_t>(pool_.size() / (a_ + b_));
      pool_.resize(pool_.size() + a_ + b_);
    }
    Sum2* c = &pool_[static_cast<std::size_t>(at_[k]) * (a_ + b_)];
    double *ra = A + k * a_, *rb = B + k * b_;
    for (std::size_t i = 0; i < a_; ++i) c[i].Add(ra[i]), ra[i] = 0;
    for (std::size_t i = 0; i < b_; ++i) c[a_ + i].Add(rb[i]), rb[i] = 0;
    count_[k] = 0;
  }

  std::size_t a_, b_;
  std::vector<std::int32_t> count_;
  std::vector<std::int64_t> at_;
  std::vector<Sum2> pool_;
};

// 2 C(end) - C(a) - C(b) for prefix sums C: the weights of [a, b) once and
// of everything right of it twice (with a = b, twice those from b on).
inline double NearAndRight(const Sum2& total, const Sum2& Ca, const Sum2& Cb) {
  Sum2 r;
  r.Add(2 * total.s), r.Add(2 * total.c);
  r.Add(-Ca.s), r.Add(-Ca.c), r.Add(-Cb.s), r.Add(-Cb.c);
  return r.Value();
}

}  // namespace erfcsum
