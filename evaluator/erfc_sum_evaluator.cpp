#include "erfc_sum_evaluator.h"

#include <cmath>
#include <cstddef>

ErfcSumEvaluator::ErfcSumEvaluator(int N, int M, const double* q,
                                   const double* x, const double* y, int p,
                                   double h, double rx, double r, int n,
                                   double* E)
    : N(N), M(M), x(x), y(y), q(q), p(p), h(h), rx(rx), r(r), n(n), E(E) {
  x_min = x_max = x[0];
  for (int i = 0; i < N; ++i) {
    if (x[i] < x_min) x_min = x[i];
    if (x[i] > x_max) x_max = x[i];
  }
  y_min = y_max = y[0];
  for (int j = 0; j < M; ++j) {
    if (y[j] < y_min) y_min = y[j];
    if (y[j] > y_max) y_max = y[j];
  }
  lo = x_min < y_min ? x_min : y_min;
  hi = x_max > y_max ? x_max : y_max;

  K = static_cast<int>(IntervalCount(lo, hi, rx));
  // All points equal: one interval holds them all.
  if (K < 1) K = 1;
  w = rx + rx;

  centers.reset(new double[K]);
  for (int k = 0; k < K; ++k)
    centers[k] = (static_cast<double>(k) * w + lo) + rx;

  h2 = h * h;
  t_max = 2 * p - 1;
  // 4 over pi to 15 digits, not to full precision.
  four_over_pi = 4.0 / 3.14159265358979;

  a.reset(new double[2 * p]);
  for (int t = 0; t <= t_max; ++t) a[t] = 0.0;
  for (int t = 1; t <= t_max; t += 2) {
    const int m = -t * t;
    a[t] = std::exp(static_cast<double>(m) * h2) / static_cast<double>(t);
  }

  B_len = (t_max + 1) * K;
  ComputeMoments();
}

ErfcSumEvaluator::~ErfcSumEvaluator() = default;

double ErfcSumEvaluator::IntervalCount(double lo, double hi, double rx) {
  return std::ceil((hi - lo) / (rx + rx));
}

int ErfcSumEvaluator::IntervalOf(double v) const {
  const int c = static_cast<int>(std::ceil((v - lo) / w));
  return (c >= 2 ? c : 1) - 1;
}

void ErfcSumEvaluator::ComputeMoments() {
  const int row = t_max + 1;
  Bc.reset(new double[B_len]);
  Bs.reset(new double[B_len]);
  Q.reset(new double[K]);
  for (int b = 0; b < B_len; ++b) Bc[b] = 0.0;
  for (int b = 0; b < B_len; ++b) Bs[b] = 0.0;
  for (int k = 0; k < K; ++k) Q[k] = 0.0;

  for (int i = 0; i < N; ++i) {
    const int k = IntervalOf(x[i]);
    const double c = centers[k];
    double* bc = &Bc[static_cast<std::size_t>(k) * row];
    double* bs = &Bs[static_cast<std::size_t>(k) * row];
    for (int t = 1; t <= t_max; t += 2) {
      const double m = static_cast<double>(2 * t);
      const double u = ((x[i] - c) * m) * h;
      bc[t] = std::cos(u) * q[i] + bc[t];
      bs[t] = std::sin(u) * q[i] + bs[t];
    }
    Q[k] = q[i] + Q[k];
  }

  for (int k = 0; k < K; ++k) {
    double* bc = &Bc[static_cast<std::size_t>(k) * row];
    double* bs = &Bs[static_cast<std::size_t>(k) * row];
    for (int t = 1; t <= t_max; t += 2) {
      bc[t] = a[t] * bc[t];
      bs[t] = a[t] * bs[t];
    }
  }
}

void ErfcSumEvaluator::Evaluate() {
  const int row = t_max + 1;
  for (int j = 0; j < M; ++j) {
    double S = 0.0;
    double T = 0.0;
    const int kj = IntervalOf(y[j]);
    const int start = kj - n > 0 ? kj - n : 0;
    // Written so that kj + n cannot overflow for n up to INT_MAX.
    const int end = n >= K - 1 - kj ? K - 1 : kj + n;
    for (int k = start; k <= end; ++k) {
      const double c = centers[k];
      const double* bc = &Bc[static_cast<std::size_t>(k) * row];
      const double* bs = &Bs[static_cast<std::size_t>(k) * row];
      for (int t = 1; t <= t_max; t += 2) {
        const double m = static_cast<double>(2 * t);
        const double u = ((y[j] - c) * m) * h;
        S = (std::sin(u) * bc[t] - std::cos(u) * bs[t]) + S;
      }
      T = T + Q[k];
    }
    E[j] = T - S * four_over_pi;
    for (int k = end + 1; k < K; ++k) E[j] = (Q[k] + Q[k]) + E[j];
  }
}
