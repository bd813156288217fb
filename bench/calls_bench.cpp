// erfcsum_tol's calls as users make them, from C++: small calls against the
// direct sum, large ones, the threads against one, the default threads,
// and points that move a little on every call against the same points.
// The contenders of a row are timed in turn, round after round, and the
// best of each is shown, so that the machine's noise falls on all alike.
//
//   calls_bench [--quick]
#include <erfcsum/erfcsum.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Points {
  std::vector<double> q, x, y, E, G;
};

Points Uniform(std::int64_t n, std::uint64_t seed) {
  std::mt19937_64 g(seed);
  std::uniform_real_distribution<double> u(0, 100), w(-1, 1);
  Points p;
  p.q.resize(n), p.x.resize(n), p.y.resize(n), p.E.resize(n), p.G.resize(n);
  for (std::int64_t i = 0; i < n; ++i) p.q[i] = w(g), p.x[i] = u(g), p.y[i] = u(g);
  return p;
}

// The best seconds a call of each contender, over `rounds` rounds of
// `calls` calls each, the contenders taken in turn within every round.
std::vector<double> Best(const std::vector<std::function<void()>>& contenders, int rounds, int calls) {
  std::vector<double> best(contenders.size(), INFINITY);
  for (auto& c : contenders) c();  // warm: memory kept, threads started
  for (int r = 0; r < rounds; ++r)
    for (std::size_t k = 0; k < contenders.size(); ++k) {
      const double start = Now();
      for (int i = 0; i < calls; ++i) contenders[k]();
      best[k] = std::min(best[k], (Now() - start) / calls);
    }
  return best;
}

std::function<void()> Call(Points& p, std::int64_t n, int threads, bool gauss = false) {
  return [&p, n, threads, gauss] {
    erfcsum::Options o;
    o.threads = threads, o.gauss = gauss;
    erfcsum::Sum(p.q.data(), 1, p.x.data(), n, p.y.data(), n, o, p.E.data(), p.G.data());
  };
}

void Small(bool quick) {
  std::printf("| N = M | C++ call, default threads | direct sum in C++ | ratio |\n|---|---|---|---|\n");
  for (std::int64_t n : {10, 1000}) {
    Points p = Uniform(n, 1);
    auto direct = [&p, n] {
      for (std::int64_t j = 0; j < n; ++j) {
        double e = 0;
        for (std::int64_t i = 0; i < n; ++i) e += p.q[i] * std::erfc(p.y[j] - p.x[i]);
        p.G[j] = e;
      }
    };
    const int calls = n == 10 ? 2000 : 20;
    const std::vector<double> t = Best({Call(p, n, 0), direct}, quick ? 5 : 30, calls);
    std::printf("| %lld | %.2f us | %.2f us | %.2f |\n", static_cast<long long>(n), t[0] * 1e6, t[1] * 1e6,
                t[0] / t[1]);
  }
}

void Threads(bool quick) {
  const int all = erfcsum::AvailableThreads();
  std::printf("\n| N = M | 1 thread | 4 | 8 | %d (all) | default | 8 against 1 | %d against 1 |\n"
              "|---|---|---|---|---|---|---|---|\n",
              all, all);
  for (std::int64_t n : {100000, 1000000, 10000000}) {
    if (quick && n > 1000000) continue;
    Points p = Uniform(n, 2);
    // A few calls a round: a loop of calls, whose threads stay awake
    // between them, as in an optimiser's.
    const int rounds = n >= 10000000 ? 6 : n >= 1000000 ? 12 : 20, calls = n >= 10000000 ? 3 : n >= 1000000 ? 8 : 20;
    const std::vector<double> t = Best({Call(p, n, 1), Call(p, n, 4), Call(p, n, 8), Call(p, n, all), Call(p, n, 0)},
                                       quick ? 2 : rounds, calls);
    std::printf("| %.0e | %.3f ms | %.3f ms | %.3f ms | %.3f ms | %.3f ms | %.2f | %.2f |\n", static_cast<double>(n),
                t[0] * 1e3, t[1] * 1e3, t[2] * 1e3, t[3] * 1e3, t[4] * 1e3, t[0] / t[2], t[0] / t[3]);
  }
}

void Moving(bool quick) {
  const std::int64_t n = 100, steps = 1000;
  Points p = Uniform(n, 3);
  // A random walk of the sources, made beforehand: the loop times the calls.
  std::vector<double> walk(steps * n);
  std::mt19937_64 g(4);
  std::uniform_real_distribution<double> d(-1e-3, 1e-3);
  std::vector<double> x = p.x;
  for (std::int64_t k = 0; k < steps; ++k)
    for (std::int64_t i = 0; i < n; ++i) walk[k * n + i] = x[i] += d(g);
  std::printf("\n| N = M = 100, default threads | same points | moved a little every call | ratio |\n|---|---|---|---|\n");
  for (bool gauss : {false, true}) {
    auto loop = [&, gauss](bool moved) {
      return [&, gauss, moved] {
        erfcsum::Options o;
        o.gauss = gauss;
        for (std::int64_t k = 0; k < steps; ++k)
          erfcsum::Sum(p.q.data(), 1, moved ? &walk[k * n] : p.x.data(), n, p.y.data(), n, o, p.E.data(),
                       p.G.data());
      };
    };
    const std::vector<double> t = Best({loop(false), loop(true)}, quick ? 3 : 20, 1);
    std::printf("| %s | %.2f us | %.2f us | %.2f |\n", gauss ? "E and G" : "E", t[0] / steps * 1e6,
                t[1] / steps * 1e6, t[1] / t[0]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool quick = argc > 1 && !std::strcmp(argv[1], "--quick");
  std::printf("erfcsum_tol from C++, points uniform on [0, 100], tol 1e-10; %d cores this process may use\n\n",
              erfcsum::AvailableThreads());
  Small(quick);
  Threads(quick);
  Moving(quick);
  return 0;
}
