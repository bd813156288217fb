// Groups of points far apart, moved together before they are summed, at
// their edges: an interrupt or a lack of memory while the groups are found
// and moved must end the call as any other (an Error of its kind), and
// layouts at the limits of the move (the most groups, points far from 0,
// strays on and beside the bounds, a row of zero weights) must meet the
// bound against a sum of our own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <numeric>
#include <random>
#include <string>
#include <typeinfo>
#include <vector>

#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "api/call.h"
#include "fixtures.h"

namespace erfcsum {
namespace {

// Clusters 5e6 apart: the call of n points of each kind moves them.
void Clusters(std::int64_t n, std::vector<double>* x, std::vector<double>* y, std::vector<double>* q) {
  std::mt19937_64 g(3);
  x->resize(n), y->resize(n), q->assign(n, 1.0);
  for (std::int64_t i = 0; i < n; ++i) {
    (*x)[i] = static_cast<double>(g() % 20) * 5e6 + static_cast<double>(g() % 1000) * 1e-3;
    (*y)[i] = static_cast<double>(g() % 20) * 5e6 + static_cast<double>(g() % 1000) * 1e-3;
  }
}

// The host is first asked once the groups' pass has run 20 ms: on 3e6
// points a kind that is while the groups are found. Whenever it is asked,
// the call ends with an Error of kind kInterrupt, not the engine's own
// signal of it.
TEST(GapsAdversary, InterruptWhileGroupsAreFoundIsAnError) {
  const std::int64_t n = 3000000;
  std::vector<double> x, y, q;
  Clusters(n, &x, &y, &q);
  std::vector<double> E(n);
  for (int threads : {1, 4}) {
    int asked = 0;
    Options o;
    o.tol = 1e-6, o.threads = threads;
    o.interrupted = [](void* c) { return ++*static_cast<int*>(c) >= 1; };
    o.interrupt_context = &asked;
    try {
      Sum(q.data(), 1, x.data(), n, y.data(), n, o, E.data());
      EXPECT_EQ(asked, 0) << "asked, and went on";
    } catch (const Error& e) {
      EXPECT_EQ(e.kind, ErrorKind::kInterrupt) << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "threads " << threads << ": " << typeid(e).name() << " (" << e.what() << "), not an Error";
    }
  }
}

#if (defined(__unix__) || defined(__APPLE__)) && !defined(ERFCSUM_ASAN)
std::size_t AddressSpace() {
  long pages = 0;
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
  std::fclose(f);
  return static_cast<std::size_t>(pages) * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// Under a limit of address space a little above what the points take, the
// groups' places and moved copies (9 bytes a point) cannot be had: the call
// ends with an Error of kind kMemory, or runs; never with std::bad_alloc.
// In a child each, whose limit ends with it.
TEST(GapsAdversary, MemoryShortWhileGroupsAreMovedIsAnError) {
  if (AddressSpace() == 0) GTEST_SKIP() << "no /proc/self/statm";
  const std::int64_t n = 2000000;
  std::vector<double> x, y, q;
  Clusters(n, &x, &y, &q);
  std::vector<double> E(n);
  enum { kRan, kMemory, kOtherError, kBadAlloc, kOther };
  for (int mb : {4, 8, 16, 24}) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rlimit r;
      r.rlim_cur = r.rlim_max = AddressSpace() + (static_cast<std::size_t>(mb) << 20);
      setrlimit(RLIMIT_AS, &r);
      Options o;
      o.tol = 1e-6, o.threads = 1;
      int code = kRan;
      try {
        Sum(q.data(), 1, x.data(), n, y.data(), n, o, E.data());
      } catch (const Error& e) {
        code = e.kind == ErrorKind::kMemory ? kMemory : kOtherError;
      } catch (const std::bad_alloc&) {
        code = kBadAlloc;
      } catch (...) {
        code = kOther;
      }
      _exit(code);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << mb << " MB over the points: the child did not exit";
    const int code = WEXITSTATUS(status);
    EXPECT_TRUE(code == kRan || code == kMemory)
        << mb << " MB over the points: " << (code == kBadAlloc ? "std::bad_alloc" : "another error") << " thrown";
  }
}
#endif

// Our own sums at the targets `at`, in long double: sources more than 30
// from a target give erfc 2 (above it) or 0 and no Gaussian, summed from
// sorted prefixes; the others pair by pair.
struct Own {
  std::vector<long double> E, G, abs_q;
};

Own OwnSums(const ref::Data& d, const std::vector<std::size_t>& at) {
  const int W = d.W;
  const std::size_t N = d.x.size();
  std::vector<std::size_t> order(N);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return d.x[a] < d.x[b]; });
  std::vector<long double> sorted(N), prefix((N + 1) * W, 0);
  for (std::size_t k = 0; k < N; ++k) {
    sorted[k] = d.x[order[k]];
    for (int r = 0; r < W; ++r) prefix[(k + 1) * W + r] = prefix[k * W + r] + d.q[order[k] * W + r];
  }
  Own o;
  o.abs_q.assign(W, 0), o.E.assign(at.size() * W, 0), o.G.assign(at.size() * W, 0);
  for (std::size_t i = 0; i < N; ++i)
    for (int r = 0; r < W; ++r) o.abs_q[r] += std::fabs(static_cast<long double>(d.q[i * W + r]));
  for (std::size_t k = 0; k < at.size(); ++k) {
    const long double t = d.y[at[k]];
    const std::size_t a = std::lower_bound(sorted.begin(), sorted.end(), t - 30) - sorted.begin();
    const std::size_t b = std::upper_bound(sorted.begin(), sorted.end(), t + 30) - sorted.begin();
    for (int r = 0; r < W; ++r) o.E[k * W + r] = 2 * (prefix[N * W + r] - prefix[b * W + r]);
    for (std::size_t i = a; i < b; ++i) {
      const long double z = t - sorted[i], f = erfcl(z), h = expl(-z * z);
      for (int r = 0; r < W; ++r) o.E[k * W + r] += d.q[order[i] * W + r] * f, o.G[k * W + r] += d.q[order[i] * W + r] * h;
    }
  }
  return o;
}

// The largest error over bound * sum |q| of its row; infinite for a NaN,
// or for anything but 0 in a row of zero weights.
double OwnRatio(const std::vector<double>& got, const std::vector<long double>& want, const Own& o,
                const std::vector<std::size_t>& at, int W, double bound) {
  double most = 0;
  for (std::size_t k = 0; k < at.size(); ++k)
    for (int r = 0; r < W; ++r) {
      const double v = got[at[k] * W + r];
      double e = static_cast<double>(std::fabs(v - want[k * W + r]) / (bound * o.abs_q[r]));
      if (o.abs_q[r] == 0) e = v == 0 ? 0 : INFINITY;
      if (!(e <= most)) most = std::isnan(e) ? INFINITY : e;
    }
  return most;
}

struct Layout {
  std::string name;
  std::vector<double> centres;
  double width;                // of each cluster, normal
  std::vector<double> strays;  // of both kinds, at places the sample skips
};

TEST(GapsAdversary, LayoutsAtTheLimitsOfTheMoveMeetTheBound) {
  std::vector<double> most_groups, many_groups;
  for (int c = 0; c < 64; ++c) most_groups.push_back(-3e6 + 1e5 * c);
  for (int c = 0; c < 65; ++c) many_groups.push_back(1e5 * c);
  const double far = 0x1.8p52;  // places of 1: the series still reaches it
  const std::vector<Layout> layouts = {
      {"the most groups, across 0", most_groups, 0.5, {}},
      {"one group too many", many_groups, 0.5, {}},
      {"far from 0, places of 1", {far, far + 2e6, far + 7e6, far + 3e7}, 4, {far + 1e6, far + 2e6 + 85}},
      {"far below 0, places of 1", {-far - 3e7, -far - 1e6, -far}, 4, {-far - 5e5 - 0.5}},
      {"one value a cluster", {-2e6, 0, 1e6, 5e6}, 0, {}},
      {"strays 40 to 80 beside the clusters", {-1e6, 0, 2e6}, 0.5, {-1e6 + 41, -79, 2e6 - 40, 2e6 + 79.5}},
      {"strays on the midpoints", {0, 3e6, 6e6}, 0.5, {1.5e6, 4.5e6, -0.0}},
      {"gaps of the least, and just below it", {0, 1024, 2048, 3071, 1e7}, 0, {}},
  };
  std::mt19937_64 g(7);
  std::normal_distribution<double> z(0, 1);
  std::uniform_real_distribution<double> u(-1, 1);
  for (const Layout& l : layouts)
    for (int W : {1, 3}) {
      ref::Data d;
      d.W = W;
      const std::size_t n = 12000;
      for (std::size_t i = 0; i < n; ++i) {
        d.x.push_back(l.centres[g() % l.centres.size()] + l.width * z(g));
        d.y.push_back(l.centres[g() % l.centres.size()] + l.width * z(g));
      }
      std::vector<std::size_t> at;
      for (std::size_t j = 0; j < n; j += 97) at.push_back(j);
      for (std::size_t k = 0; k < l.strays.size(); ++k) {
        d.x[5 + 13 * k] = l.strays[k], d.y[9 + 17 * k] = l.strays[k];
        at.push_back(9 + 17 * k);
      }
      for (std::size_t i = 0; i < n * W; ++i) d.q.push_back(u(g));
      if (W == 3)
        for (std::size_t i = 0; i < n; ++i) d.q[i * W + 2] = 0;  // a row of zero weights
      const Own own = OwnSums(d, at);
      for (int kind = 0; kind < 3; ++kind)
        for (double tol : {1e-13, 1e-6, 1e-3}) {
          Options o;
          o.tol = tol, o.threads = kind == 1 ? 4 : 1;
          o.gauss = kind > 0, o.erfc = kind < 2;
          std::vector<double> E(n * W, NAN), G(n * W, NAN);
          const Report rep = Sum(ref::ShapeOf(d), d.q.data(), d.x.data(), d.y.data(), o, o.erfc ? E.data() : nullptr,
                                 o.gauss ? G.data() : nullptr);
          const std::string what =
              l.name + ", W " + std::to_string(W) + ", kind " + std::to_string(kind) + ", tol " + std::to_string(tol);
          if (o.erfc) {
            EXPECT_LE(OwnRatio(E, own.E, own, at, W, rep.bound), 1.0) << what;
          }
          if (o.gauss) {
            EXPECT_LE(OwnRatio(G, own.G, own, at, W, rep.bound), 1.0) << what;
          }
        }
    }
}

}  // namespace
}  // namespace erfcsum
