// A Gaussian kernel density of 100,000 samples at 1,000 points, through
// erfcsum's G, checked against the direct sum at a few points.
#include <erfcsum/erfcsum.hpp>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

int main() {
  const int N = 100000, M = 1000;
  const double h = 0.3;  // bandwidth
  std::mt19937_64 g(1);
  std::normal_distribution<double> normal;
  std::vector<double> x(N), y(M), q(N, 1.0), E(M), G(M);
  // exp(-(y - x)^2 / (2 h^2)) is the Gaussian of y / s - x / s for s = h sqrt(2).
  const double s = h * std::sqrt(2.0);
  for (double& v : x) v = normal(g) / s;
  for (int j = 0; j < M; ++j) y[j] = (-4 + 8.0 * j / (M - 1)) / s;
  erfcsum::Options o;
  o.gauss = true;
  const erfcsum::Info info = erfcsum::Sum(q.data(), 1, x.data(), N, y.data(), M, o, E.data(), G.data());
  const double scale = 1 / (N * h * std::sqrt(2 * 3.141592653589793));
  double worst = 0;
  for (int j = 0; j < M; j += 97) {
    double direct = 0;
    for (int i = 0; i < N; ++i) direct += std::exp(-(y[j] - x[i]) * (y[j] - x[i]));
    worst = std::fmax(worst, std::fabs(G[j] - direct) / N);
  }
  std::printf("density at 0: %.6f (method %s, bound %.1e); largest error per unit weight %.1e\n",
              G[M / 2] * scale, erfcsum::MethodName(info.method), info.bound, worst);
  return worst <= o.tol ? 0 : 1;
}
