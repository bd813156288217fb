// erfcsum_tol's calls as users make them, from C++: small calls against the
// direct sum, large ones, the threads against one, the default threads,
// points that move a little on every call against the same points, and
// what the machine gives k threads doing a call's work with nothing shared:
// k one-thread calls of a k-th of the points each, on threads of their own.
// The contenders of a row are timed in turn, round after round, and the
// best of each is shown, so that the machine's noise falls on all alike.
//
//   calls_bench [--quick]
#include <erfcsum/erfcsum.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#ifdef __linux__
#include <pthread.h>
#include <sched.h>
#endif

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

// k threads of their own, each with its own points, kept for all rounds so
// that each keeps its warm memory. Between rounds they sleep, so as not to
// take cores from the other contenders; within a round they meet at a spun
// barrier, released by the last to arrive, so that no waking latency falls
// inside the time and no extra spinning thread competes for the k cores.
// Pinned, thread i keeps to the i-th core of the process's affinity: the
// cores' own limit, apart from where the system places the threads.
class Crew {
 public:
  Crew(std::vector<Points>& sets, std::int64_t n, bool pin)
      : sets_(sets), n_(n), k_(static_cast<int>(sets.size())) {
    start_.resize(k_), end_.resize(k_), calls_.resize(k_);
    std::vector<int> cores;
#ifdef __linux__
    cpu_set_t mine;
    if (pin && !sched_getaffinity(0, sizeof mine, &mine))
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mine)) cores.push_back(c);
#endif
    for (int i = 0; i < k_; ++i) {
      threads_.emplace_back([this, i] { Work(i); });
#ifdef __linux__
      if (i < static_cast<int>(cores.size())) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cores[i], &one);
        pthread_setaffinity_np(threads_.back().native_handle(), sizeof one, &one);
      }
#endif
    }
  }
  ~Crew() {
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
  }
  // Wall seconds from the release to the last call's end; each thread's
  // own seconds a call in *own. With a window, each thread repeats its
  // call until the window from the release has passed, so that all stay
  // loaded together and *own is a call's time under load.
  double Run(std::vector<double>* own, double window = 0) {
    ready_ = 0, go_ = false, window_ = window;
    {
      std::lock_guard<std::mutex> l(m_);
      done_ = 0, ++round_;
    }
    wake_.notify_all();
    {
      std::unique_lock<std::mutex> l(m_);
      finished_.wait(l, [this] { return done_ == k_; });
    }
    double last = 0;
    own->resize(k_);
    for (int i = 0; i < k_; ++i) last = std::max(last, end_[i]), (*own)[i] = (end_[i] - start_[i]) / calls_[i];
    return last - release_;
  }

 private:
  void Work(int i) {
    for (long seen = 0;;) {
      {
        std::unique_lock<std::mutex> l(m_);
        wake_.wait(l, [&] { return stop_ || round_ != seen; });
        if (stop_) return;
        seen = round_;
      }
      if (ready_.fetch_add(1) == k_ - 1) {
        release_ = Now();
        go_.store(true, std::memory_order_release);
      } else {
        while (!go_.load(std::memory_order_acquire)) {
        }
      }
      start_[i] = Now();
      calls_[i] = 0;
      do Call(sets_[i], n_, 1)(), ++calls_[i];
      while (Now() - release_ < window_);
      end_[i] = Now();
      std::lock_guard<std::mutex> l(m_);
      if (++done_ == k_) finished_.notify_one();
    }
  }

  std::vector<Points>& sets_;
  const std::int64_t n_;
  const int k_;
  std::vector<std::thread> threads_;
  std::vector<double> start_, end_;
  std::vector<int> calls_;
  double release_ = 0, window_ = 0;
  std::atomic<int> ready_{0};
  std::atomic<bool> go_{false};
  std::mutex m_;
  std::condition_variable wake_, finished_;
  long round_ = 0;
  int done_ = 0;
  bool stop_ = false;
};

// One call of n (1e6, 1e7) on 1 and on k threads beside k independent one-thread
// calls of n/k run at once (Tind) and the same calls made one at a time
// (T1small): T1/Tind is what k threads give this work split evenly with
// nothing shared, held by the slowest; W, what the k threads are worth in
// solo threads while all stay busy, is what a split that balances as it
// goes can reach. Contenders in turn each round, one call each, the best
// kept; the threads' own times are the best round's. Tk follows the k
// threads' busy window: straight after the one-thread call it ran 20-50%
// slower here (at 15 threads 23-30 ms against 17-20).
void Limit(std::int64_t n, bool quick) {
  const int all = erfcsum::AvailableThreads();
  std::printf("\nN = M = %.0e\n\n| k | Tind pinned | T1: n, 1 thread | Tk: n, k threads | Tind: k x n/k at once | Tind's "
              "fastest / slowest thread | T1small: n/k alone, mean | T1/Tk | T1/Tind | Tk/Tind | k T1small/Tind | "
              "a thread's slow-down, Tind/T1small | W: k busy threads in solo threads | W T1/(k T1small) |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n",
              static_cast<double>(n));
  Points big = Uniform(n, 2);
  std::vector<int> ks{8};
  if (all != 8) ks.push_back(all);
  for (int k : ks) {
    const std::int64_t m = n / k;
    std::vector<Points> sets;
    for (int i = 0; i < k; ++i) sets.push_back(Uniform(m, 100 + i));
    Crew loose(sets, m, false), pinned(sets, m, true);
    struct Ind {
      Crew* crew;
      double best = INFINITY;
      std::vector<double> own = {}, best_own = {};
      std::vector<std::vector<double>> loaded = {};  // each round's own times under load
    } ind[2] = {{&loose}, {&pinned}};
    std::vector<double> solo(k, INFINITY);
    auto run = [](Ind& d) {
      return [&d] {
        const double wall = d.crew->Run(&d.own);
        if (wall < d.best) d.best = wall, d.best_own = d.own;
      };
    };
    // What the k threads are worth in one-thread cores when all stay
    // busy: the sum of each one's solo speed-fraction under load. A call
    // that shares its work out as it goes is held by this, not by the
    // slowest thread of an even split as Tind is.
    auto worth = [](Ind& d) {
      return [&d] {
        d.crew->Run(&d.own, 0.2);
        d.loaded.push_back(d.own);
      };
    };
    // Best() times the k solo calls together; each one's best is kept here.
    auto alone = [&] {
      for (int i = 0; i < k; ++i) {
        const double start = Now();
        Call(sets[i], m, 1)();
        solo[i] = std::min(solo[i], Now() - start);
      }
    };
    const std::vector<double> t =
        Best({alone, Call(big, n, 1), worth(ind[0]), Call(big, n, k), run(ind[0]), run(ind[1]), worth(ind[1])},
             quick ? 2 : n >= 10000000 ? 10 : 40, 1);
    double mean_solo = 0;
    for (int i = 0; i < k; ++i) mean_solo += solo[i] / k;
    for (const Ind& d : ind) {
      double low = INFINITY, high = 0, worth = 0;
      for (int i = 0; i < k; ++i)
        low = std::min(low, d.best_own[i] / solo[i]), high = std::max(high, d.best_own[i] / solo[i]);
      for (const auto& own : d.loaded) {
        double w = 0;
        for (int i = 0; i < k; ++i) w += solo[i] / own[i];
        worth = std::max(worth, w);
      }
      const auto fastest = std::min_element(d.best_own.begin(), d.best_own.end());
      const auto slowest = std::max_element(d.best_own.begin(), d.best_own.end());
      std::printf("| %d | %s | %.2f ms | %.2f ms | %.2f ms | %.2f / %.2f ms | %.2f ms | %.2f | %.2f | %.2f | %.2f | "
                  "%.2f-%.2f | %.2f | %.2f |\n",
                  k, d.crew == &loose ? "no" : "yes", t[1] * 1e3, t[3] * 1e3, d.best * 1e3, *fastest * 1e3,
                  *slowest * 1e3, mean_solo * 1e3, t[1] / t[3], t[1] / d.best, t[3] / d.best, k * mean_solo / d.best,
                  low, high, worth, worth * t[1] / (k * mean_solo));
    }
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
  for (const std::int64_t n : {1000000, 10000000}) Limit(n, quick);
  return 0;
}
