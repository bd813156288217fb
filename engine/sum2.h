#pragma once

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

// 2 C(end) - C(a) - C(b) for prefix sums C: the weights of [a, b) once and
// of everything right of it twice (with a = b, twice those from b on).
inline double NearAndRight(const Sum2& total, const Sum2& Ca, const Sum2& Cb) {
  Sum2 r;
  r.Add(2 * total.s), r.Add(2 * total.c);
  r.Add(-Ca.s), r.Add(-Ca.c), r.Add(-Cb.s), r.Add(-Cb.c);
  return r.Value();
}

}  // namespace erfcsum
