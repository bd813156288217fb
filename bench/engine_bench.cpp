// erfcsum_tol's engine beside the pinned evaluator, in one run: points a
// second (sources and targets, N + M of them) for E, and for E and G, at
// N = M = 1e5 and 1e6 on [0, 100], [0, 1e4] and [0, 1e6], tol 1e-10; the
// pinned evaluator with p = 20, h = 0.1, rx = 0.5, n = 4. Then the whole
// call with its automatic choice, whose time must not grow with the spread.
//
//   engine_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "exec/series.h"
#include "erfc_sum_evaluator.h"
#include "api/call.h"

namespace {

struct Points {
  std::vector<double> q, x, y, E, G;
  Points(std::int64_t N, double spread) : q(N), x(N), y(N), E(N), G(N) {
    std::mt19937_64 g(1);
    std::uniform_real_distribution<double> u(0, spread);
    std::normal_distribution<double> w(0, 1);
    for (std::int64_t i = 0; i < N; ++i) q[i] = w(g), x[i] = u(g), y[i] = u(g);
  }
};

// Points (sources and targets) a second; its inverse is the time a point.
void PerPoint(benchmark::State& state, std::int64_t N) {
  state.counters["points/s"] =
      benchmark::Counter(static_cast<double>(2 * N), benchmark::Counter::kIsIterationInvariantRate);
}

void Engine(benchmark::State& state) {
  const std::int64_t N = state.range(0);
  const double spread = static_cast<double>(state.range(1));
  const bool gauss = state.range(2) != 0;
  Points p(N, spread);
  erfcsum::Layout layout;
  layout.N = layout.M = static_cast<double>(N), layout.spread = spread, layout.reach = spread;
  erfcsum::Series s;
  erfcsum::ChooseSeries(1e-10, gauss, layout, &s);
  erfcsum::Problem pb;
  pb.N = pb.M = N, pb.q = p.q.data(), pb.x = p.x.data(), pb.y = p.y.data();
  for (auto _ : state) erfcsum::EngineSum(s, pb, p.E.data(), gauss ? p.G.data() : nullptr);
  PerPoint(state, N);
}

void Pinned(benchmark::State& state) {
  const std::int64_t N = state.range(0);
  Points p(N, static_cast<double>(state.range(1)));
  for (auto _ : state) {
    ErfcSumEvaluator ev(static_cast<int>(N), static_cast<int>(N), p.q.data(), p.x.data(), p.y.data(),
                        20, 0.1, 0.5, 1, 4, p.E.data());
    ev.Evaluate();
  }
  PerPoint(state, N);
}

// The whole call, as erfcsum_tol makes it: checks, choice and sums.
void Call(benchmark::State& state) {
  const std::int64_t N = state.range(0);
  Points p(N, static_cast<double>(state.range(1)));
  erfcsum::Shape sh;
  sh.N = sh.M = N;
  erfcsum::Options o;
  o.threads = 1;  // per point of one core
  erfcsum::Report r;
  for (auto _ : state) r = erfcsum::Sum(sh, p.q.data(), p.x.data(), p.y.data(), o, p.E.data(), nullptr);
  state.SetLabel(erfcsum::MethodName(r.method));
  PerPoint(state, N);
}

void Shapes(benchmark::internal::Benchmark* b, bool gauss_too) {
  for (std::int64_t N : {100000, 1000000})
    for (std::int64_t spread : {100, 10000, 1000000})
      for (std::int64_t gauss : {0, 1})
        if (gauss_too || gauss == 0) b->Args({N, spread, gauss});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(Engine)->Apply([](benchmark::internal::Benchmark* b) { Shapes(b, true); });
BENCHMARK(Pinned)->Apply([](benchmark::internal::Benchmark* b) { Shapes(b, false); })->Iterations(1);
BENCHMARK(Call)
    ->Args({100000, 100})
    ->Args({100000, 1000000})
    ->Args({10, 10000000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
