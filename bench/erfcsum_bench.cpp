// Time of the evaluator on representative shapes, split into its phases,
// and its ratio to "the floor": the same number of sine/cosine pairs on the
// same arguments, with nothing else, built with the same flags.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "erfc_sum_evaluator.h"

class ErfcSumEvaluatorPeer {
 public:
  explicit ErfcSumEvaluatorPeer(ErfcSumEvaluator& e) : e_(e) {}
  int K() const { return e_.K; }
  std::vector<int> TargetOrder() const { return e_.OrderByInterval(e_.y, e_.M); }
  void Series(const std::vector<int>& order) { e_.AddSeries(order); }
  void Tail(const std::vector<int>& order) { e_.AddTail(order); }

  // The mandated sine/cosine pairs alone: moments, then series at targets.
  double Floor() const {
    double sink = 0;
    const int t_max = e_.t_used;
    for (int i = 0; i < e_.N; ++i) {
      const double c = e_.centers[e_.IntervalOf(e_.x[i])];
      for (int t = 1; t <= t_max; t += 2) {
        const double u = ((e_.x[i] - c) * static_cast<double>(2 * t)) * e_.h;
        sink += std::sin(u) + std::cos(u);
      }
    }
    for (int j = 0; j < e_.M; ++j) {
      const int kj = e_.IntervalOf(e_.y[j]);
      const int start = std::max(0, kj - e_.n);
      const int end = e_.NeighbourhoodEnd(kj);
      for (int k = start; k <= end; ++k) {
        for (int t = 1; t <= t_max; t += 2) {
          const double u =
              ((e_.y[j] - e_.centers[k]) * static_cast<double>(2 * t)) * e_.h;
          sink += std::sin(u) + std::cos(u);
        }
      }
    }
    return sink;
  }

 private:
  ErfcSumEvaluator& e_;
};

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Shape {
  int N, M;
  double spread;
  int p;
  double h, rx;
  int n;
};

// Floor and evaluator are timed by turns and the fastest of each run is
// kept, so that a slow spell of the machine does not skew their ratio.
void Run(benchmark::State& state, Shape s) {
  std::mt19937_64 g(1);
  std::uniform_real_distribution<double> u(0, s.spread), uq(-1, 1);
  std::vector<double> x(s.N), q(s.N), y(s.M), E(s.M);
  for (int i = 0; i < s.N; ++i) x[i] = u(g), q[i] = uq(g);
  for (double& v : y) v = u(g);

  double best = 1e300, floor = 1e300, moments = 0, series = 0, tail = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    ErfcSumEvaluator ev(s.N, s.M, q.data(), x.data(), y.data(), s.p, s.h,
                        s.rx, 1.0, s.n, E.data());
    const auto t1 = Clock::now();
    ErfcSumEvaluatorPeer peer(ev);
    const std::vector<int> order = peer.TargetOrder();
    peer.Series(order);
    const auto t2 = Clock::now();
    peer.Tail(order);
    const auto t3 = Clock::now();
    benchmark::DoNotOptimize(E.data());
    const double total = Seconds(t0, t3);
    state.SetIterationTime(total);
    if (total < best) {
      best = total;
      moments = Seconds(t0, t1), series = Seconds(t1, t2), tail = Seconds(t2, t3);
    }
    const auto f0 = Clock::now();
    benchmark::DoNotOptimize(peer.Floor());
    floor = std::min(floor, Seconds(f0, Clock::now()));
    state.counters["K"] = peer.K();
  }
  state.counters["best_ms"] = 1e3 * best;
  state.counters["moments_ms"] = 1e3 * moments;
  state.counters["series_ms"] = 1e3 * series;
  state.counters["tail_ms"] = 1e3 * tail;
  state.counters["floor_ms"] = 1e3 * floor;
  // With p = 0 there are no pairs and no floor to compare with.
  state.counters["x_floor"] = s.p > 0 ? best / floor : 0;
}

const Shape kK100{100000, 100000, 100, 20, 0.1, 0.5, 4};
const Shape kK10000{100000, 100000, 10000, 20, 0.1, 0.5, 4};
const Shape kSmall{1000, 1000, 10, 20, 0.1, 0.5, 4};
const Shape kNoTerms{100000, 100000, 100, 0, 0.1, 0.5, 4};
const Shape kAllNear{20000, 20000, 10, 20, 0.1, 0.5, INT_MAX};

BENCHMARK_CAPTURE(Run, K100, kK100)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4);
BENCHMARK_CAPTURE(Run, K10000, kK10000)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4);
BENCHMARK_CAPTURE(Run, small, kSmall)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4);
BENCHMARK_CAPTURE(Run, p0, kNoTerms)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4);
BENCHMARK_CAPTURE(Run, n_all, kAllNear)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(4);

}  // namespace

BENCHMARK_MAIN();
