/*
 * Approximates, at each target y[j], the sum over sources of q[i] * erfc(y[j] - x[i]) by a
 * truncated Fourier series of erfc. Sources are gathered into boxes of width 2 rx as weighted
 * cosine and sine moments about the box centre. The moments are scaled once by the series
 * coefficients, then each target combines those of the boxes within n of its own.
 */
#include "reference_erfc_sum.h"

#include <cmath>
#include <cstddef>
#include <vector>

void ReferenceErfcSum(int N, int M, const double* q, const double* x,
                      const double* y, int p, double h, double rx, int n,
                      double* E) {
  // x[0] and y[0] are read unconditionally, so N and M must be at least 1.
  double x_min = x[0], x_max = x[0];
  for (int i = 0; i < N; ++i) {
    if (x[i] < x_min) x_min = x[i];
    if (x[i] > x_max) x_max = x[i];
  }
  double y_min = y[0], y_max = y[0];
  for (int j = 0; j < M; ++j) {
    if (y[j] < y_min) y_min = y[j];
    if (y[j] > y_max) y_max = y[j];
  }
  const double lo = x_min < y_min ? x_min : y_min;
  const double hi = x_max > y_max ? x_max : y_max;
  int K = static_cast<int>(std::ceil((hi - lo) / (rx + rx)));
  if (K < 1) K = 1;
  const double w = rx + rx;
  std::vector<double> centers(K);
  for (int k = 0; k < K; ++k)
    centers[k] = (static_cast<double>(k) * w + lo) + rx;
  const double h2 = h * h;
  const int t_max = 2 * p - 1;
  const double four_over_pi = 4.0 / 3.14159265358979;
  std::vector<double> a(2 * p, 0.0);
  for (int t = 1; t <= t_max; t += 2) {
    const int m = -t * t;
    a[t] = std::exp(static_cast<double>(m) * h2) / static_cast<double>(t);
  }
  const std::size_t row = static_cast<std::size_t>(t_max + 1);
  // A value on a shared edge goes to the lower box: (v - lo) / w of 2.0 gives box 1, 2.1 gives box
  // 2. v == lo gives ceil 0, which the clamp keeps in box 0.
  auto interval_of = [&](double v) {
    const int c = static_cast<int>(std::ceil((v - lo) / w));
    return (c >= 2 ? c : 1) - 1;
  };

  // Rows hold 2p slots indexed by t itself; the even ones stay zero.
  std::vector<double> Bc(row * K, 0.0), Bs(row * K, 0.0), Q(K, 0.0);
  for (int i = 0; i < N; ++i) {
    const int k = interval_of(x[i]);
    const double c = centers[k];
    for (int t = 1; t <= t_max; t += 2) {
      const double m = static_cast<double>(2 * t);
      const double u = ((x[i] - c) * m) * h;
      Bc[k * row + t] = std::cos(u) * q[i] + Bc[k * row + t];
      Bs[k * row + t] = std::sin(u) * q[i] + Bs[k * row + t];
    }
    Q[k] = q[i] + Q[k];
  }
  for (int k = 0; k < K; ++k) {
    for (int t = 1; t <= t_max; t += 2) {
      Bc[k * row + t] = a[t] * Bc[k * row + t];
      Bs[k * row + t] = a[t] * Bs[k * row + t];
    }
  }

  for (int j = 0; j < M; ++j) {
    double S = 0.0, T = 0.0;
    const int kj = interval_of(y[j]);
    const int start = kj - n > 0 ? kj - n : 0;
    // Comparing n with the boxes left avoids overflow in kj + n when n is huge. With K = 10, kj =
    // 3, n = 2 the window is boxes 1 to 5.
    const int end = n >= K - 1 - kj ? K - 1 : kj + n;
    for (int k = start; k <= end; ++k) {
      const double c = centers[k];
      for (int t = 1; t <= t_max; t += 2) {
        const double m = static_cast<double>(2 * t);
        const double u = ((y[j] - c) * m) * h;
        // sin(a - b) = sin a cos b - cos a sin b: the centre cancels, leaving the sine of 2t h (y
        // - x).
        S = (std::sin(u) * Bc[k * row + t] - std::cos(u) * Bs[k * row + t]) + S;
      }
      T = T + Q[k];
    }
    E[j] = T - S * four_over_pi;
    // Sources in boxes past the window lie far right of the target, where erfc is nearly 2; those
    // before it add nearly 0 and are skipped.
    for (int k = end + 1; k < K; ++k) E[j] = (Q[k] + Q[k]) + E[j];
  }
}
