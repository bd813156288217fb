// Every method forced (the mixed sum too), and the automatic choice, on a table of shapes, in
// one run: the best seconds of each whole call (checks, choice and sums),
// the calls of a shape taken in turn, the method chosen and its ratio to
// the fastest forced method. Then the series
// engine at N = M = 1e7 with 1, 2, 4, 8 and all threads.
//
//   methods_bench [--quick] [--threads-only] [--table-only]
//
// Forced methods whose predicted time exceeds kSkip are not run (shown as
// "-"); their prediction is well above the best that ran.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "api/call.h"

namespace {

using erfcsum::Method;

constexpr double kSkip = 3.0;

struct Shape {
  const char* layout;  // dense, sparse, clustered
  double N, M;
  int W;
  double tol;
};

std::vector<double> Points(const char* layout, std::int64_t count, double N, std::mt19937_64& rng) {
  std::vector<double> v(count);
  std::uniform_real_distribution<double> u(0, 1);
  if (!std::strcmp(layout, "dense")) {
    for (double& p : v) p = 100 * u(rng);
  } else if (!std::strcmp(layout, "sparse")) {
    for (double& p : v) p = 1e3 * N * u(rng);
  } else {
    // 20 clusters of width about 1 over [0, 1e4].
    std::normal_distribution<double> g(0, 0.5);
    std::vector<double> centre(20);
    for (double& c : centre) c = 1e4 * u(rng);
    for (double& p : v) p = centre[rng() % 20] + g(rng);
  }
  return v;
}

// Best seconds of each of the calls in `runs`, taken in turn, a call of
// each in every round and each round begun one further on, so that the
// drift of a shared machine, and what one call leaves in the caches for
// the next, fall on all alike; a call stops once it has had 20 rounds and
// 0.05 s in all (thousands of a call of 10 us: the least of 20 moved by
// half between runs here), or 2 and 0.3 s, or one that took a second.
struct Timed {
  erfcsum::Options options;
  double best = INFINITY, total = 0;
  int rounds = 0;
  erfcsum::Report report;
};

void Interleaved(const erfcsum::Shape& sh, const std::vector<double>& q, const std::vector<double>& x,
                 const std::vector<double>& y, std::vector<double>& E, std::vector<double>& G,
                 std::vector<Timed*> runs) {
  for (std::size_t round = 0, any = 1; any; ++round) {
    any = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      Timed* r = runs[(round + k) % runs.size()];
      if ((r->rounds >= 20 && r->total >= 0.05) || (r->rounds >= 2 && r->total >= 0.3) || (r->rounds > 0 && r->best > 1))
        continue;
      const auto start = std::chrono::steady_clock::now();
      r->report = erfcsum::Sum(sh, q.data(), x.data(), y.data(), r->options, E.data(), G.data());
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      r->best = std::min(r->best, t), r->total += t, ++r->rounds;
      any = 1;
    }
  }
}

void Table(bool quick) {
  std::vector<Shape> shapes;
  const double sizes[][2] = {{1e2, 1e2}, {1e3, 1e3}, {1e4, 1e4}, {1e5, 1e5}, {1e6, 1e6},
                             {1e2, 1e6}, {1e6, 1e2}};
  for (const char* layout : {"dense", "sparse", "clustered"})
    for (const auto& nm : sizes)
      for (int W : {1, 8})
        for (double tol : {1e-6, 1e-12}) {
          if (quick && (nm[0] > 1e5 || nm[1] > 1e5)) continue;
          if (W == 8 && nm[0] * nm[1] > 1e10) continue;  // 8 rows of 1e6 x 1e6: out of time here
          shapes.push_back({layout, nm[0], nm[1], W, tol});
        }
  std::printf("| layout | N | M | W | tol | series | windowed | direct | mixed | auto | chose | auto/best |"
              " predicted series, windowed, direct | auto's prediction of series, windowed, direct, mixed |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  std::mt19937_64 rng(7);
  double worst = 0;
  for (const Shape& s : shapes) {
    const auto N = static_cast<std::int64_t>(s.N), M = static_cast<std::int64_t>(s.M);
    const std::vector<double> x = Points(s.layout, N, s.N, rng), y = Points(s.layout, M, s.N, rng);
    std::vector<double> q(N * s.W);
    std::normal_distribution<double> g(0, 1);
    for (double& v : q) v = g(rng);
    erfcsum::Shape sh;
    sh.N = N, sh.M = M, sh.W = s.W;
    std::vector<double> E(M * s.W), G(M * s.W);
    erfcsum::Options o;
    o.tol = s.tol, o.threads = 1;  // the table is of one thread
    double t[5] = {NAN, NAN, NAN, NAN, NAN}, p[5] = {NAN, NAN, NAN, NAN, NAN}, best = INFINITY;
    Timed forced[5], automatic;
    std::vector<Timed*> runs = {&automatic};
    automatic.options = o;
    for (Method m : {Method::kSeries, Method::kWindowed, Method::kDirect, Method::kMixed}) {
      Timed& f = forced[static_cast<int>(m)];
      f.options = o, f.options.method = m;
      const erfcsum::Choice plan = erfcsum::ChoiceOf(sh, q.data(), x.data(), y.data(), f.options);
      if (m == Method::kSeries && !plan.series_ok) continue;
      if (m == Method::kMixed && !plan.mixed_ok) continue;
      p[static_cast<int>(m)] = plan.seconds[static_cast<int>(m)];
      if (p[static_cast<int>(m)] > kSkip) continue;
      runs.push_back(&f);
    }
    Interleaved(sh, q, x, y, E, G, runs);
    for (int m = 1; m < 5; ++m)
      if (forced[m].rounds > 0) t[m] = forced[m].best, best = std::min(best, t[m]);
    const double ta = automatic.best;
    const erfcsum::Report& r = automatic.report;
    worst = std::max(worst, ta / best);
    auto cell = [](double v) {
      static char buf[8][32];
      static int k = 0;
      k = (k + 1) % 8;
      if (std::isnan(v)) std::snprintf(buf[k], 32, "-");
      else std::snprintf(buf[k], 32, "%.3g", v);
      return buf[k];
    };
    const double* a = r.plan.seconds;
    // The series' drive, where the series ran.
    auto drive = [](const erfcsum::Report& run) -> std::string {
      if (run.method != Method::kSeries) return "";
      switch (run.plan.drive) {
        case erfcsum::EngineOptions::kBlocked: return " (blocked)";
        case erfcsum::EngineOptions::kSparse: return " (sparse)";
        default: return " (dense)";
      }
    };
    const Timed& fs = forced[static_cast<int>(Method::kSeries)];
    const std::string series = cell(t[1]) + (fs.rounds > 0 ? drive(fs.report) : "");
    std::printf("| %s | %.0e | %.0e | %d | %.0e | %s | %s | %s | %s | %.3g | %s%s | %.2f | %s, %s, %s | %.3g, %.3g, %.3g, %.3g |\n",
                s.layout, s.N, s.M, s.W, s.tol, series.c_str(), cell(t[2]), cell(t[3]), cell(t[4]), ta,
                erfcsum::MethodName(r.method), drive(r).c_str(), ta / best, cell(p[1]), cell(p[2]), cell(p[3]), a[1],
                a[2], a[3], a[4]);
    std::fflush(stdout);
  }
  std::printf("\nworst auto/best: %.2f\n\n", worst);
}

void Threads() {
  const std::int64_t N = 10000000;
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(0, 100);
  std::vector<double> x(N), y(N), q(N), E(N), G;
  for (double& v : x) v = u(rng);
  for (double& v : y) v = u(rng);
  for (double& v : q) v = u(rng) / 50 - 1;
  erfcsum::Shape sh;
  sh.N = N, sh.M = N;
  const int all = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::printf("| threads | seconds | speed-up |\n|---|---|---|\n");
  double one = 0;
  std::vector<int> counts = {1, 2, 4, 8};
  if (all != 1 && all != 2 && all != 4 && all != 8) counts.push_back(all);
  for (int th : counts) {
    if (th > all) continue;
    Timed run;
    run.options.tol = 1e-10, run.options.threads = th;
    Interleaved(sh, q, x, y, E, G, {&run});
    const double t = run.best;
    if (th == 1) one = t;
    std::printf("| %d | %.4f | %.2f |\n", th, t, one / t);
    std::fflush(stdout);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool quick = false, table = true, threads = true;
  for (int k = 1; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--quick")) quick = true;
    if (!std::strcmp(argv[k], "--threads-only")) table = false;
    if (!std::strcmp(argv[k], "--table-only")) threads = false;
  }
  if (table) Table(quick);
  if (threads) Threads();
}
