// The automatic choice on layouts from dense to sparse, with bulks and
// long tails, against the dense case of the same size, in one run: the
// best seconds of each whole call (checks, choice and sums), the calls of
// a size taken in turn so that the drift of a shared machine falls on all
// alike; E alone, then E and G; the method that ran, its ratio to the
// dense call, and the forced series, windowed and mixed sums for comparison;
// then the least that filing points by block, and sorting them by cell,
// cost at each size.
//
//   layout_bench [--sizes 1e5,1e6] [--tol 1e-10] [--threads 1] [--forced] [--only text]
//
// --only keeps the dense layout and those whose names hold the text.
//
// Pin it to one core (taskset -c 3 build/bench/layout_bench) for steady
// figures.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/call.h"
#include "util/radix.h"

namespace {

using erfcsum::Method;

struct Layout {
  const char* name;
  // A point of the layout from uniforms, normals and the generator.
  double (*point)(std::mt19937_64& rng);
};

double U(std::mt19937_64& rng) { return std::uniform_real_distribution<double>(0, 1)(rng); }
double Z(std::mt19937_64& rng) { return std::normal_distribution<double>(0, 1)(rng); }

// 20 clusters of width about 1 at fixed places of [0, span).
double Cluster(std::mt19937_64& rng, double span) {
  const std::uint64_t c = rng() % 20;
  const double centre = span * static_cast<double>((c * 0x9E3779B97F4A7C15ULL) >> 11) * 0x1p-53;
  return centre + 0.5 * Z(rng);
}

const Layout kLayouts[] = {
    {"dense [0,100]", [](std::mt19937_64& r) { return 100 * U(r); }},
    {"uniform [0,1e4]", [](std::mt19937_64& r) { return 1e4 * U(r); }},
    {"uniform [0,1e5]", [](std::mt19937_64& r) { return 1e5 * U(r); }},
    {"uniform [0,1e6]", [](std::mt19937_64& r) { return 1e6 * U(r); }},
    {"uniform [0,1e8]", [](std::mt19937_64& r) { return 1e8 * U(r); }},
    {"half [0,50], half [0,1e6]", [](std::mt19937_64& r) { return r() & 1 ? 50 * U(r) : 1e6 * U(r); }},
    {"half [0,50], half [0,1e8]", [](std::mt19937_64& r) { return r() & 1 ? 50 * U(r) : 1e8 * U(r); }},
    {"99% normal, 1% [-1e6,1e6]", [](std::mt19937_64& r) { return r() % 100 ? 10 * Z(r) : 2e6 * U(r) - 1e6; }},
    {"Cauchy, scale 10", [](std::mt19937_64& r) { return 10 * std::tan(3.14159265358979 * (U(r) - 0.5)); }},
    {"lognormal, sigma 2", [](std::mt19937_64& r) { return std::exp(2 * Z(r)); }},
    {"lognormal, sigma 4", [](std::mt19937_64& r) { return std::exp(4 * Z(r)); }},
    // Over some 40 orders of magnitude: too far from 0 for the series whole.
    {"lognormal, sigma 12", [](std::mt19937_64& r) { return std::exp(12 * Z(r)); }},
    {"20 clusters over 1e4", [](std::mt19937_64& r) { return Cluster(r, 1e4); }},
    {"20 clusters over 1e8", [](std::mt19937_64& r) { return Cluster(r, 1e8); }},
    {"clusters + uniform 1e6", [](std::mt19937_64& r) { return r() % 4 ? Cluster(r, 1e4) : 1e6 * U(r); }},
};
constexpr int kCount = sizeof kLayouts / sizeof kLayouts[0];

// Forced methods predicted to take longer than this are not run ("-").
constexpr double kSkip = 0.5;

struct Data {
  std::vector<double> q, x, y, E, G;
};

struct Timed {
  const Data* data;
  erfcsum::Options options;
  double best = INFINITY, total = 0;
  int rounds = 0;
  erfcsum::Info info;
};

// Each call in turn, each round begun one further on; a call stops after
// 15 rounds, or once it has had 3 and 0.4 s in all.
void Interleaved(std::vector<Timed*> runs) {
  for (std::size_t round = 0, any = 1; any; ++round) {
    any = 0;
    for (std::size_t k = 0; k < runs.size(); ++k) {
      Timed* r = runs[(round + k) % runs.size()];
      if (r->rounds >= 15 || (r->rounds >= 3 && r->total >= 0.4)) continue;
      Data& d = *const_cast<Data*>(r->data);
      const auto start = std::chrono::steady_clock::now();
      try {
        r->info = erfcsum::Sum(d.q.data(), 1, d.x.data(), static_cast<std::int64_t>(d.x.size()), d.y.data(),
                               static_cast<std::int64_t>(d.y.size()), r->options, d.E.data(), d.G.data());
      } catch (const erfcsum::Error&) {
        r->rounds = 1000, r->best = NAN;  // a forced method that cannot run here
        continue;
      }
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      r->best = std::min(r->best, t), r->total += t, ++r->rounds;
      any = 1;
    }
  }
}

void Table(double size, double tol, int threads, bool forced, const char* only) {
  const auto count = static_cast<std::int64_t>(size);
  std::vector<Data> data(kCount);
  std::mt19937_64 rng(11);
  for (int l = 0; l < kCount; ++l) {
    Data& d = data[l];
    d.x.resize(count), d.y.resize(count), d.q.resize(count), d.E.resize(count), d.G.resize(count);
    for (double& v : d.x) v = kLayouts[l].point(rng);
    for (double& v : d.y) v = kLayouts[l].point(rng);
    for (double& v : d.q) v = Z(rng);
  }
  // E alone, E and G, and when asked the forced series and windowed sums
  // (E alone), for every layout.
  const int kinds = forced ? 5 : 2;
  std::vector<Timed> runs(kCount * kinds);
  std::vector<Timed*> all;
  auto shown = [&](int l) { return l == 0 || !only || std::strstr(kLayouts[l].name, only); };
  for (int l = 0; l < kCount; ++l)
    for (int k = 0; k < kinds; ++k) {
      Timed& t = runs[l * kinds + k];
      if (!shown(l)) {
        t.best = NAN;
        continue;
      }
      t.data = &data[l];
      t.options.tol = tol, t.options.threads = threads;
      t.options.gauss = k == 1;
      if (k == 2) t.options.method = Method::kSeries;
      if (k == 3) t.options.method = Method::kWindowed;
      if (k == 4) t.options.method = Method::kMixed;
      if (k >= 2) {
        // Not run where predicted far above the automatic choice.
        erfcsum::Shape sh;
        sh.N = sh.M = count;
        const erfcsum::Choice c =
            erfcsum::ChoiceOf(sh, data[l].q.data(), data[l].x.data(), data[l].y.data(), t.options);
        if (!(c.seconds[static_cast<int>(t.options.method)] < kSkip) ||
            (t.options.method == Method::kSeries && !c.series_ok)) {
          t.best = NAN;
          continue;
        }
      }
      all.push_back(&t);
    }
  Interleaved(all);
  std::printf("\nN = M = %.0e, tol %.0e, %d thread%s\n\n", size, tol, threads, threads > 1 ? "s" : "");
  std::printf("| layout | E: ms | method | /dense | E and G: ms | method | /dense | p, n, w |%s\n",
              forced ? " series forced | windowed forced | mixed forced |" : "");
  std::printf("|---|---|---|---|---|---|---|---|%s\n", forced ? "---|---|---|" : "");
  const double dense_e = runs[0].best, dense_g = runs[1].best;
  double worst = 0, worst_g = 0;
  for (int l = 0; l < kCount; ++l) {
    if (!shown(l)) continue;
    const Timed& e = runs[l * kinds];
    const Timed& g = runs[l * kinds + 1];
    worst = std::max(worst, e.best / dense_e), worst_g = std::max(worst_g, g.best / dense_g);
    std::printf("| %s | %.2f | %s | %.2f | %.2f | %s | %.2f |", kLayouts[l].name, 1e3 * e.best,
                erfcsum::MethodName(e.info.method), e.best / dense_e, 1e3 * g.best,
                erfcsum::MethodName(g.info.method), g.best / dense_g);
    if (e.info.p > 0) std::printf(" %d, %d, %.3g |", e.info.p, e.info.n, e.info.w);
    else std::printf(" - |");
    if (forced) {
      const Timed& s = runs[l * kinds + 2];
      const Timed& w = runs[l * kinds + 3];
      auto ms = [](double t) {
        static char buf[2][32];
        static int k = 0;
        k ^= 1;
        if (std::isnan(t)) std::snprintf(buf[k], 32, "-");
        else std::snprintf(buf[k], 32, "%.2f", 1e3 * t);
        return buf[k];
      };
      const Timed& x = runs[l * kinds + 4];
      std::printf(" %s | %s |", ms(s.best), ms(w.best));
      std::printf(" %s |", ms(x.best));
    }
    std::printf("\n");
  }
  std::printf("\nworst /dense: E %.2f, E and G %.2f\n", worst, worst_g);
  std::fflush(stdout);
}

// What filing points by block costs at least, whatever the engine does
// beside: one pass counting count random keys over `blocks` blocks and one
// placing each point's value and weight in its block, best of 20, ns a
// point. The blocked drive does this for sources and targets alike.
void FilingFloor(double size) {
  const auto count = static_cast<std::int64_t>(size);
  const int blocks = 82;  // uniform [0, 1e5] at w = 4.75 in blocks of 256 intervals
  std::mt19937_64 rng(3);
  std::vector<double> x(count), q(count), xs(count), qs(count);
  std::vector<int> key(count);
  for (std::int64_t i = 0; i < count; ++i) x[i] = static_cast<double>(i), q[i] = 1, key[i] = static_cast<int>(rng() % blocks);
  double best = INFINITY;
  for (int round = 0; round < 20; ++round) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::int64_t> at(blocks + 1, 0);
    for (std::int64_t i = 0; i < count; ++i) ++at[key[i] + 1];
    for (int b = 0; b < blocks; ++b) at[b + 1] += at[b];
    for (std::int64_t i = 0; i < count; ++i) {
      const std::int64_t to = at[key[i]]++;
      xs[to] = x[i], qs[to] = q[i];
    }
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("filing floor, %.0e points into %d blocks: %.2f ns a point (%.3g)\n", size, blocks, 1e9 * best / size,
              xs[count / 2] + qs[count / 3]);
}

// What sorting points by cell costs at least at this size: the library's
// radix sort of count 16-byte records (a key of 21 random bits above a
// place, and a value, as the windowed sum sorts them: two passes) beside a
// copy of the same bytes, best of 10, ns a point. Each method that sorts
// or files its points pays a pass of this kind for sources and targets.
void SortFloor(double size) {
  struct Keyed {
    std::uint64_t key;
    double v;
  };
  const auto count = static_cast<std::size_t>(size);
  std::mt19937_64 rng(5);
  std::vector<Keyed> in(count), a(count), spare(count);
  for (std::size_t i = 0; i < count; ++i) in[i] = {(rng() & 0x1fffff) << 32 | i, static_cast<double>(i)};
  double sort = INFINITY, copy = INFINITY;
  std::uint64_t seen = 0;
  for (int round = 0; round < 10; ++round) {
    a = in;
    auto start = std::chrono::steady_clock::now();
    const Keyed* s = erfcsum::RadixSort(a.data(), spare.data(), count, 32, 21, [](const Keyed& k) { return k.key; });
    sort = std::min(sort, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    seen += s[count / 2].key;
    start = std::chrono::steady_clock::now();
    std::memcpy(spare.data(), in.data(), count * sizeof(Keyed));
    copy = std::min(copy, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    seen += spare[count / 3].key;
  }
  std::printf("sort floor, %.0e points: radix sort %.2f ns a point, a copy of its bytes %.2f (%llu)\n", size,
              1e9 * sort / size, 1e9 * copy / size, static_cast<unsigned long long>(seen & 0xff));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> sizes = {1e5, 1e6};
  double tol = 1e-10;
  int threads = 1;
  bool forced = false;
  const char* only = nullptr;
  for (int k = 1; k < argc; ++k) {
    if (!std::strcmp(argv[k], "--sizes") && k + 1 < argc) {
      sizes.clear();
      for (char* s = std::strtok(argv[++k], ","); s; s = std::strtok(nullptr, ",")) sizes.push_back(std::atof(s));
    } else if (!std::strcmp(argv[k], "--tol") && k + 1 < argc) {
      tol = std::atof(argv[++k]);
    } else if (!std::strcmp(argv[k], "--threads") && k + 1 < argc) {
      threads = std::atoi(argv[++k]);
    } else if (!std::strcmp(argv[k], "--forced")) {
      forced = true;
    } else if (!std::strcmp(argv[k], "--only") && k + 1 < argc) {
      only = argv[++k];
    }
  }
  for (double size : sizes) Table(size, tol, threads, forced, only);
  std::printf("\n");
  for (double size : sizes) FilingFloor(size);
  for (double size : sizes) SortFloor(size);
}
