#include "api/call.h"
#include "api/extremes.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif
#if defined(__unix__) || defined(__APPLE__)
#include <sys/resource.h>
#endif

#include "exec/series.h"
#include "exec/exact.h"
#include "exec/mixed.h"
#include "grid/grid.h"
#include "util/parallel.h"
#include "util/scratch.h"
#include "util/sum2.h"

namespace erfcsum {
namespace {

[[noreturn]] void Fail(ErrorKind kind, const char* id, const std::string& message) {
  throw CallError(kind, id, "erfcsum_tol: " + message);
}

}  // namespace

const char* MethodName(Method m) {
  switch (m) {
    case Method::kAuto: return "auto";
    case Method::kSeries: return "series";
    case Method::kWindowed: return "windowed";
    case Method::kDirect: return "direct";
    case Method::kMixed: return "mixed";
  }
  return "auto";
}

Method ParseMethod(const std::string& name) {
  std::string s(name);
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (Method m : {Method::kAuto, Method::kSeries, Method::kWindowed, Method::kDirect, Method::kMixed})
    if (s == MethodName(m)) return m;
  Fail(ErrorKind::kValue, "erfcsum:badMethod",
       "Method must be 'auto', 'series', 'windowed', 'direct' or 'mixed', not '" + name + "'");
}

namespace {

int CountThreads() {
  int cores = 0;
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
#endif
  if (cores <= 0) cores = static_cast<int>(std::min<unsigned>(std::thread::hardware_concurrency(), kMaxThreads));
  cores = std::max(1, std::min(cores, kMaxThreads));
#if defined(__unix__) || defined(__APPLE__)
  // Under a limit of address space (ulimit -v, as batch systems set), each
  // thread's stack and heap arena take some 70 MB of it whether used or not:
  // one thread a GiB of the limit, so that threads never make a call fail.
  rlimit as;
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY)
    cores = static_cast<int>(std::max<rlim_t>(1, std::min<rlim_t>(cores, as.rlim_cur >> 30)));
#endif
  // OMP_NUM_THREADS ("8", or "8,2" for nested levels: the first counts)
  // is how users of numerical code cap the threads of a process.
  if (const char* omp = std::getenv("OMP_NUM_THREADS")) {
    char* end = nullptr;
    const long cap = std::strtol(omp, &end, 10);
    if (end != omp && cap >= 1) cores = static_cast<int>(std::min<long>(cores, cap));
  }
  return cores;
}

}  // namespace

// Counted once: asking the system costs a microsecond, as much as a small
// call. No guard: one that a fork caught held (another thread counting)
// would keep the child waiting for good; threads that count at once agree.
int AvailableThreads() {
  static std::atomic<int> count{0};
  int c = count.load(std::memory_order_relaxed);
  if (c == 0) count.store(c = CountThreads(), std::memory_order_relaxed);
  return c;
}

namespace {

// The threads of the pass over the inputs: threads 0 leaves the count to
// its pieces, which keep small inputs on the calling thread.
int PassThreads(const Options& options) {
  return options.threads != 0 ? options.threads : AvailableThreads();
}

// The problem of a call whose finite points lie in [lo, hi].
Problem ProblemOf(const Shape& shape, const double* q, const double* x, const double* y, double lo, double hi) {
  Problem pb;
  pb.N = shape.N, pb.M = shape.M, pb.W = shape.W, pb.q = q, pb.x = x, pb.y = y, pb.lo = lo, pb.hi = hi;
  if (pb.N > 0 && pb.M > 0 && !std::isfinite(pb.hi - pb.lo))
    Fail(ErrorKind::kValue, "erfcsum:tooLarge", "the spread of x and y exceeds the range of double");
  return pb;
}

// The problem of a call, its points checked finite and their extremes found
// (and those of q, when q_lo and q_hi are not null).
Problem ProblemOf(const Shape& shape, const double* q, const double* x, const double* y,
                  const Options& options, double* q_lo = nullptr, double* q_hi = nullptr) {
  const std::int64_t N = shape.N, M = shape.M;
  const int W = shape.W;
  // q, x and y in one pass of the threads: one start of them, not three.
  const double* arrays[3] = {q, x, y};
  const std::int64_t counts[3] = {q_lo ? N * W : 0, N, M};
  double lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
  bool finite[3] = {true, true, true};
  BoundsOf(3, arrays, counts, lo, hi, finite, PassThreads(options));
  if (!finite[0]) Fail(ErrorKind::kValue, "erfcsum:notFinite", "q must be finite");
  if (!finite[1]) Fail(ErrorKind::kValue, "erfcsum:notFinite", "x must be finite");
  if (!finite[2]) Fail(ErrorKind::kValue, "erfcsum:notFinite", "y must be finite");
  if (q_lo) *q_lo = lo[0], *q_hi = hi[0];
  return ProblemOf(shape, q, x, y, std::min(lo[1], lo[2]), std::max(hi[1], hi[2]));
}

// Large calls guess the extremes of x and y from a sample, widened by
// kGuessGaps times its mean gap, and leave their pass to the dense drive,
// which finds them as it reads the points (and, should one lie beyond the
// guess or not be finite, only reads on): one pass over 16 bytes a point
// fewer, which is memory's pace, not the threads'. Only where the sample
// ends as evenly spread points end (its outermost gaps within that
// margin): a sample of points with tails (normal ones) misses their
// extremes, and a miss costs more than the pass (5-7% of a call of 1e6
// normal points; up to half again, for a point beyond the guess read last,
// whose sums are all made and thrown away). Evenly spread points lie beyond
// the margin once in e^8. A margin of 1/32 of the spread, at first, left
// enough intervals empty to cost the dense drive its marks (1.2-1.35 times
// on 4e6 points on [0, 100] with one at 110).
// Points of one place, whose guess has no width, are guessed too: a point
// off it ends the guess.
constexpr std::int64_t kGuessLeast = std::int64_t{1} << 19;
constexpr std::int64_t kGuessSample = 1024;
constexpr double kGuessGaps = 8;

}  // namespace

std::int64_t GuessStep(std::int64_t count) { return std::max<std::int64_t>(1, count / kGuessSample); }

bool GuessExtremes(const Shape& shape, const double* x, const double* y, PointExtremes* guess) {
  const std::int64_t N = shape.N, M = shape.M;
  if (shape.W != 1 || N + M < kGuessLeast || M > 4 * N) return false;
  // The two least and the two largest of the sample.
  double lo = INFINITY, lo2 = INFINITY, hi = -INFINITY, hi2 = -INFINITY, taken = 0;
  bool finite = true;
  auto one = [&](double a) {
    finite = finite && std::isfinite(a), ++taken;
    if (a < lo2) lo2 = a < lo ? lo : a, lo = std::fmin(lo, a);
    if (a > hi2) hi2 = a > hi ? hi : a, hi = std::fmax(hi, a);
  };
  auto take = [&](const double* v, std::int64_t count) {
    const std::int64_t step = GuessStep(count);
    for (std::int64_t i = 0; i < count; i += step) one(v[i]);
    one(v[count - 1]);
  };
  take(x, N), take(y, M);
  if (!finite) return false;
  const double spread = hi - lo, gap = kGuessGaps * spread / taken;
  if (!(hi - hi2 <= gap && lo2 - lo <= gap)) return false;
  guess->lo = lo - gap, guess->hi = hi + gap;
  return std::isfinite(guess->hi - guess->lo);
}

namespace {

// The summary of points whose extremes are guessed: the windowed sum's
// pairs, from a sample, as for any points; any count that would read all
// of them (or that only other layouts ask for) is not taken, and tells the
// guess to give way: only a plainly dense layout is worth it.
class GuessedSummary : public PointsSummary {
 public:
  using PointsSummary::PointsSummary;
  double Occupied(const Series&, bool) const override { return Asked(N + M); }
  double DenseWork(const Series& s) const override { return Asked(s.p / 4 * W * (N + M)); }
  MixedCount Mixed(const Series& s, double cut, bool gauss) const override {
    Asked(0);
    return Summary::Mixed(s, cut, gauss);
  }
  mutable bool asked = false;

 private:
  double Asked(double v) const {
    asked = true;
    return v;
  }
};

// The choice for pb; with `counted` not null, on a guess of the extremes,
// and *counted set when it asked for a count.
Choice ChoiceFor(const Problem& pb, const Options& options, bool bulk = false, bool* counted = nullptr) {
  ChoiceInput in;
  in.tol = options.tol, in.gauss = options.gauss, in.erfc = options.erfc, in.threads = options.threads;
  in.forced = options.method, in.bulk = bulk;
  if (!counted) return ChooseMethod(in, PointsSummary(pb), CostsOf(kernels::Best()));
  const GuessedSummary guessed(pb);
  const Choice plan = ChooseMethod(in, guessed, CostsOf(kernels::Best()));
  *counted = *counted || guessed.asked;
  return plan;
}

// Threads 0 (the default) chosen for the call: one for a call foreseen to
// take less than kParallelLeast alone, where waking others costs more than
// they save (N = M = 3e3 took 67 us alone, 71 us on 2 to 15 threads; 1e4
// took 179 us alone, 98 us on 8), else one for each kThreadShare of the
// work, up to AvailableThreads(). options->threads is set to the count.
constexpr double kParallelLeast = 150e-6, kThreadShare = 20e-6;

Choice ChoiceFor(const Problem& pb, Options* options, bool bulk = false, bool* counted = nullptr) {
  if (options->threads != 0) return ChoiceFor(pb, *options, bulk, counted);
  options->threads = 1;
  const Choice alone = ChoiceFor(pb, *options, bulk, counted);
  const double seconds = alone.seconds[static_cast<int>(alone.method)];
  const int most = AvailableThreads();
  if (!(seconds >= kParallelLeast) || most == 1) return alone;
  options->threads = static_cast<int>(std::min<double>(most, std::ceil(seconds / kThreadShare)));
  return ChoiceFor(pb, *options, bulk, counted);
}


// The power of two that brings the largest weight into [1/2, 1) when the
// sums could overflow (up to 8 N times it) or the products would fall
// below the normal range; 0 when the weights may be taken as they are.
int ScaleOf(double q_lo, double q_hi, std::int64_t N) {
  const double most = std::max(std::fabs(q_lo), std::fabs(q_hi));
  if (!(most > 0) || (most <= DBL_MAX / (8.0 * static_cast<double>(N + 1)) && most >= 0x1p-900)) return 0;
  int e;
  std::frexp(most, &e);
  return e;
}

// With non-negative weights every exact E of a row lies in [0, 2 sum q]
// and every G in [0, sum q]: the results of such rows are brought into
// that range, which never moves them away from the exact value (further
// than the last bit of the sum, which is compensated). E or G may be null;
// rows of weights of both signs are left as they are.
void KeepInRange(const Problem& pb, const std::vector<char>& nonnegative, double* E, double* G) {
  if (std::none_of(nonnegative.begin(), nonnegative.end(), [](char c) { return c != 0; })) return;
  const int W = pb.W;
  const std::int64_t N = pb.N, M = pb.M;
  // Row r of V (M values W apart) raised to 0 where below; its largest.
  // Four maxima apart, so that they do not wait on each other.
  auto raise = [&](double* V, int r) {
    double m[4] = {0, 0, 0, 0};
    double* v = V + r;
    std::int64_t j = 0;
    for (; j + 4 <= M; j += 4, v += 4 * W)
      for (int l = 0; l < 4; ++l) v[l * W] = std::max(v[l * W], 0.0), m[l] = std::max(m[l], v[l * W]);
    for (; j < M; ++j, v += W) *v = std::max(*v, 0.0), m[0] = std::max(m[0], *v);
    return std::max(std::max(m[0], m[1]), std::max(m[2], m[3]));
  };
  std::vector<double> most_e(W, 0.0), most_g(W, 0.0);
  for (int r = 0; r < W; ++r) {
    if (!nonnegative[r]) continue;
    if (E) most_e[r] = raise(E, r);
    if (G) most_g[r] = raise(G, r);
  }
  // A plain sum of the weights is within N units of roundoff of the exact
  // sum: a row whose largest result lies below it by that much is in
  // range. Others take the compensated sum, and a pass that brings them
  // down where one passes it (both, for every row, had cost 1e5 points
  // over [0, 1e8] 5% of the call, and the bulk apart takes them twice).
  const double below = 1 - (2 * static_cast<double>(N) + 8) * 0x1p-53;
  for (int r = 0; r < W; ++r) {
    if (!nonnegative[r]) continue;
    double plain[4] = {0, 0, 0, 0};
    const double* q = pb.q + r;
    std::int64_t i = 0;
    for (; i + 4 <= N; i += 4, q += 4 * W)
      for (int l = 0; l < 4; ++l) plain[l] += q[l * W];
    for (; i < N; ++i, q += W) plain[0] += *q;
    const double least = ((plain[0] + plain[1]) + (plain[2] + plain[3])) * below;
    if (most_e[r] <= 2 * least && most_g[r] <= least) continue;
    // Four sums apart, in registers, so that their additions do not wait
    // on each other.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0, c0 = 0, c1 = 0, c2 = 0, c3 = 0, err;
    q = pb.q + r;
    for (i = 0; i + 4 <= N; i += 4, q += 4 * W) {
      s0 = TwoSum(s0, q[0], &err), c0 += err;
      s1 = TwoSum(s1, q[W], &err), c1 += err;
      s2 = TwoSum(s2, q[2 * W], &err), c2 += err;
      s3 = TwoSum(s3, q[3 * W], &err), c3 += err;
    }
    for (; i < N; ++i, q += W) s0 = TwoSum(s0, *q, &err), c0 += err;
    Sum2 all;
    for (const double v : {s0, s1, s2, s3, c0, c1, c2, c3}) all.Add(v);
    const double sum = all.Value();
    auto lower = [&](double* V, double top) {
      for (double *v = V + r, *end = V + M * W; v < end; v += W) *v = std::min(*v, top);
    };
    if (E && most_e[r] > 2 * sum) lower(E, 2 * sum);
    if (G && most_g[r] > sum) lower(G, sum);
  }
}

// The least and largest weight of each row of pb (a NaN is passed over).
void RowExtremes(const Problem& pb, std::vector<double>* lo, std::vector<double>* hi) {
  const int W = pb.W;
  lo->assign(W, INFINITY), hi->assign(W, -INFINITY);
  for (std::int64_t i = 0; i < pb.N; ++i)
    for (int r = 0; r < W; ++r)
      (*lo)[r] = std::min((*lo)[r], pb.q[i * W + r]), (*hi)[r] = std::max((*hi)[r], pb.q[i * W + r]);
}

// The weights of pb, row r scaled by 2^-e[r], into q (exact: a power of two).
void ScaleRows(const Problem& pb, const std::vector<int>& e, double* q) {
  for (std::int64_t i = 0; i < pb.N; ++i)
    for (int r = 0; r < pb.W; ++r) q[i * pb.W + r] = std::ldexp(pb.q[i * pb.W + r], -e[r]);
}

// Results of rows scaled by 2^-e[r] scaled back. Where that overflows by
// no more than the row's error allowance the exact sum may well be finite,
// and the result is the largest double of its sign, not an infinity.
void ScaleBack(const Problem& pb, const std::vector<int>& e, double tol, double* E, double* G) {
  const int W = pb.W;
  for (int r = 0; r < W; ++r) {
    if (e[r] == 0) continue;
    Sum2 weight;
    for (std::int64_t i = 0; i < pb.N; ++i) weight.Add(std::fabs(pb.q[i * W + r]));
    const double top = std::ldexp(DBL_MAX, -e[r]), allowance = tol * weight.Value();
    auto back = [&](double v) {
      if (std::fabs(v) > top && std::fabs(v) - top <= allowance) return std::copysign(DBL_MAX, v);
      return std::ldexp(v, e[r]);
    };
    for (std::int64_t j = 0; j < pb.M; ++j) {
      if (E) E[j * W + r] = back(E[j * W + r]);
      if (G) G[j * W + r] = back(G[j * W + r]);
    }
  }
}

// What a plan made of its points once, for the method it chose.
struct Prepared {
  std::unique_ptr<WindowedPoints> windowed;
  std::unique_ptr<SparsePoints> sparse;
};

// Whether a call's weights are best looked at by the dense drive as it sums
// them (FoldsWeights) rather than in a pass of their own: for one row of
// weights many enough that the pass costs more than a few microseconds
// (each pass over q reads it from memory again once it outgrows the
// caches); smaller calls keep the order of their checks, q's first.
constexpr std::int64_t kFoldLeast = std::int64_t{1} << 17;

bool FoldsWeights(const Problem& pb, const Choice& plan) {
  return pb.W == 1 && pb.N >= kFoldLeast && plan.method == Method::kSeries && plan.series_ok &&
         plan.drive == EngineOptions::kDense;
}

// Runs what report->plan chose for pb, whose weights lie in [q_lo, q_hi]
// (unless folded: then they are found as the dense drive sums them):
// weights scaled when they must be, the windowed sum's hand-over to the
// series, and results brought into their exact range. With a guess of
// the points' extremes (pb's), the dense drive finds them as it reads the
// points; false when it missed, and nothing was written.
bool Run(Problem pb, double q_lo, double q_hi, const Options& options, Report* report, double* E, double* G,
         const Prepared* prepared = nullptr, bool folded = false, PointExtremes* guess = nullptr) {
  SetTeam(options.threads);
  const std::int64_t N = pb.N, M = pb.M;
  const int W = pb.W;
  // Each row of weights scaled by a power of two of its own keeps every
  // bit, and its rounding stays relative to its own weights whatever the
  // other rows hold; the results are scaled back at the end.
  // The extremes of each row tell both its scale and whether it is all
  // non-negative.
  std::vector<int> scale(W, 0);
  std::vector<char> nonnegative(W, q_lo >= 0);
  if (W == 1) {
    scale[0] = ScaleOf(q_lo, q_hi, N);
  } else if (W > 1) {
    std::vector<double> lo, hi;
    RowExtremes(pb, &lo, &hi);
    for (int r = 0; r < W; ++r) scale[r] = ScaleOf(lo[r], hi[r], N), nonnegative[r] = lo[r] >= 0;
  }
  const bool scaling = std::any_of(scale.begin(), scale.end(), [](int e) { return e != 0; });
  std::unique_ptr<Buffer<double>> scaled;
  if (scaling) {
    try {
      scaled.reset(new Buffer<double>(static_cast<std::size_t>(N * W)));
    } catch (const std::bad_alloc&) {
      Fail(ErrorKind::kMemory, "erfcsum:outOfMemory", "not enough memory for the sums");
    }
    ScaleRows(pb, scale, scaled->data());
    pb.q = scaled->data();
  }
  report->method = report->plan.method;
  report->bound = report->plan.bound[static_cast<int>(report->method)];
  // A plan executed for other rows than it was made for: the drive's
  // tables grow with the rows.
  if (report->plan.series_ok && pb.W != report->plan.rows)
    report->plan.drive = DriveFor(report->plan.series, Span(report->plan.series, pb.lo, pb.hi),
                                  static_cast<double>(pb.N + pb.M), pb.W);
  if (report->method == Method::kSeries && !report->plan.series_ok)
    Fail(ErrorKind::kValue, "erfcsum:tooLarge",
         "points this far from 0 cannot be summed with the series; use Method 'windowed'");
  if (report->method == Method::kMixed && !report->plan.mixed_ok)
    Fail(ErrorKind::kValue, "erfcsum:tooLarge",
         "points this far from 0 cannot be summed with the series; use Method 'windowed'");
  // G alone: no E is summed at all.
  double* g = options.gauss ? G : nullptr;
  double* e = options.erfc || !g ? E : nullptr;
  Stop stop(options.interrupted, options.interrupt_context);
  Stop* asked = options.interrupted ? &stop : nullptr;
  try {
    switch (report->method) {
      case Method::kSeries: {
        if (prepared && prepared->sparse && report->plan.drive == EngineOptions::kSparse) {
          prepared->sparse->Sum(report->plan.series, pb, e, g, kernels::Best(), options.threads, asked);
          break;
        }
        EngineOptions eo;
        eo.threads = options.threads, eo.stop = asked;
        eo.drive = report->plan.drive;
        WeightExtremes found;
        if (folded) eo.weights = &found;
        eo.points = guess;
        EngineSum(report->plan.series, pb, e, g, eo);
        if (guess && !guess->summed) return false;
        if (folded) {
          if (!found.finite) Fail(ErrorKind::kValue, "erfcsum:notFinite", "q must be finite");
          // Weights that must be scaled, seen only now: the sums again, scaled.
          if (ScaleOf(found.lo, found.hi, N) != 0) return Run(pb, found.lo, found.hi, options, report, E, G, prepared);
          nonnegative[0] = found.lo >= 0;
        }
        break;
      }
      case Method::kWindowed: {
        PairOptions po;
        po.threads = options.threads, po.stop = asked;
        // Chosen for few pairs, it hands over to the series when the
        // sorted points show many more than foreseen (a sample can miss
        // clusters): no layout makes it cost more than a few times the
        // plan.
        const bool chosen = options.method == Method::kAuto;
        const double most = chosen ? 2 * report->plan.pairs + 4.0 * static_cast<double>(N + M) : INFINITY;
        if (prepared && prepared->windowed ? prepared->windowed->Sum(pb, e, g, po, most)
                                           : WindowedSum(pb, report->plan.cut, e, g, po, most))
          break;
        Options series = options;
        series.method = Method::kSeries;
        const Choice plan = ChoiceFor(pb, series);
        if (!plan.series_ok) {
          WindowedSum(pb, report->plan.cut, e, g, po);
          break;
        }
        report->plan.series = plan.series, report->plan.series_ok = true;
        report->method = Method::kSeries;
        report->bound = plan.bound[static_cast<int>(Method::kSeries)];
        EngineOptions eo;
        eo.threads = options.threads, eo.stop = asked;
        eo.drive = plan.drive;
        EngineSum(plan.series, pb, e, g, eo);
        break;
      }
      case Method::kMixed: {
        PairOptions po;
        po.threads = options.threads, po.stop = asked;
        MixedSum(report->plan.mixed, report->plan.cut, pb, E, g, po);
        break;
      }
      default: {
        PairOptions po;
        po.threads = options.threads, po.stop = asked;
        DirectSum(pb, e, g, po);
      }
    }
  } catch (const std::bad_alloc&) {
    Fail(ErrorKind::kMemory, "erfcsum:outOfMemory", "not enough memory for the sums");
  } catch (const Interrupted&) {
    Fail(ErrorKind::kInterrupt, "erfcsum:interrupted", "interrupted");
  }
  KeepInRange(pb, nonnegative, e, g);
  if (scaling) ScaleBack(pb, scale, options.tol, e, g);
  return true;
}

}  // namespace

Choice ChoiceOf(const Shape& shape, const double* q, const double* x, const double* y,
            const Options& options) {
  const Problem pb = ProblemOf(shape, q, x, y, options);
  return pb.N > 0 && pb.M > 0 ? ChoiceFor(pb, options, true) : Choice();
}

namespace {

// What the sums taken apart (FarApart, BulkApart) ask of the weights, in
// one pass: whether they may be summed as they are (exact sums of them
// fit, where weights this large could overflow before the scaling the
// sums of Sum would give them, and none is so small that Sum would scale
// them: their products would fall below the normal range; not for weights
// that are not finite, which the call's own pass then reports), and which
// rows are all non-negative (read only where exact_fits holds: a NaN weight
// leaves its row's flag set).
struct Weights {
  bool exact_fits = true;
  std::vector<char> nonnegative;
};

Weights WeightsOf(const Problem& pb) {
  const int W = pb.W;
  Weights w;
  w.nonnegative.assign(W, 1);
  // Four sums, extremes and least values side by side in registers: one
  // would wait on its own add at every weight, flags kept in memory on a
  // store at every weight. Compared, not std::fmax: its care for NaN (a NaN
  // makes the mass NaN here, and exact_fits false) had cost ten times the
  // loop (1e5 weights, 0.34 ms).
  double mass[4] = {0, 0, 0, 0}, most[4] = {0, 0, 0, 0};
  auto take = [&](int l, double v) {
    const double u = std::fabs(v);
    mass[l] += u, most[l] = u > most[l] ? u : most[l];
  };
  const double* q = pb.q;
  if (W == 1) {
    double least[4] = {0, 0, 0, 0};
    auto one = [&](int l, double v) { take(l, v), least[l] = v < least[l] ? v : least[l]; };
    std::int64_t i = 0;
    for (; i + 4 <= pb.N; i += 4)
      for (int l = 0; l < 4; ++l) one(l, q[i + l]);
    for (; i < pb.N; ++i) one(static_cast<int>(i & 3), q[i]);
    w.nonnegative[0] = std::min(std::min(least[0], least[1]), std::min(least[2], least[3])) >= 0;
  } else {
    std::vector<double> low(W, 0.0);
    for (std::int64_t i = 0, k = 0; i < pb.N; ++i)
      for (int r = 0; r < W; ++r, ++k) take(static_cast<int>(k & 3), q[k]), low[r] = std::min(low[r], q[k]);
    for (int r = 0; r < W; ++r) w.nonnegative[r] = low[r] >= 0;
  }
  const double all = (mass[0] + mass[1]) + (mass[2] + mass[3]);
  const double top = std::max(std::max(most[0], most[1]), std::max(most[2], most[3]));
  w.exact_fits = all < 0x1p1000 && ScaleOf(-top, top, pb.N) == 0;
  return w;
}

// Groups of points far apart (clusters over a wide span) are moved toward
// each other, to kGapLeft apart, and the call made on the moved points:
// its exact sums are those of the points where they were, since pairs
// kGapLeft apart or more have erfc 0 or 2 and a Gaussian of 0 in double,
// and the moves are exact. The series then sees a short span, not its
// sparse drive's sort (20 clusters over 1e8 at 1e6 points: 81 ms, moved
// 38; at 1e5: 6.4 ms, moved 4.0). The
// groups are split where a sample of the points has gaps of kGapLeast or
// more, from kGapsLeast points, and moved when that shortens the spread
// kGapGain times.
constexpr double kGapLeft = 40, kGapLeast = 1024, kGapGain = 16;
constexpr std::int64_t kGapsLeast = 16384;
constexpr int kGapSample = 1024, kGroupSample = 8;
constexpr int kMostGroups = 64;

// The group of a value: the number of the bounds below it. Found from a
// table of kSlots slots over [lo, hi], each with the bounds below the slot
// before it and below the slot after it: where they are as many, that is
// the group; else the bounds between are compared (halving waited on
// each load in turn, 14 ns a point; a count of all bounds took 13). A
// value's slot may be one off where it lies, by rounding: the slots beside
// make it right all the same.
class Groups {
 public:
  static constexpr int kSlots = 4096;
  Groups(std::vector<double> bounds, double lo, double hi)
      : bounds_(std::move(bounds)), lo_(lo), inv_(kSlots / (hi - lo)), slot_(kSlots) {
    const double width = (hi - lo) / kSlots;
    auto below = [&](int s) {
      const double edge = lo + s * width;
      return static_cast<std::uint8_t>(std::lower_bound(bounds_.begin(), bounds_.end(), edge) - bounds_.begin());
    };
    for (int s = 0; s < kSlots; ++s) slot_[s] = {below(s - 1), s + 2 < kSlots ? below(s + 2) : static_cast<std::uint8_t>(bounds_.size())};
  }
  int Of(double v) const {
    const double t = (v - lo_) * inv_;
    const Slot& s = slot_[t < 0 ? 0 : t < kSlots - 1 ? static_cast<int>(t) : kSlots - 1];
    int g = s.from;
    if (g == s.to) return g;
    while (g < s.to && bounds_[g] < v) ++g;
    return g;
  }

 private:
  struct Slot {
    std::uint8_t from, to;
  };
  std::vector<double> bounds_;
  double lo_, inv_;
  std::vector<Slot> slot_;
};

// The largest move toward 0, of at most want (not negative), that every
// value of a group whose largest magnitude is top takes exactly: a
// multiple of top's place (its gap to the next double), and so of every
// smaller value's; v less the move then lies between 0 and v, on v's places.
double ExactMove(double want, double top) {
  const double place = std::nextafter(top, INFINITY) - top;
  return std::isfinite(place) ? std::trunc(want / place) * place : 0.0;  // none from the largest double
}

bool MovedTogether(const Problem& pb, const Options& options, Report* report, double* E, double* G) {
  // Enough points, slots wide beside the rounding of where a value lies,
  // and a spread that gaps of kGapLeast could shorten kGapGain times.
  const double width = (pb.hi - pb.lo) / Groups::kSlots;
  if (pb.N + pb.M < kGapsLeast || !std::isfinite(width) || !(width > 0x1p-48 * (std::fabs(pb.lo) + std::fabs(pb.hi))) ||
      (pb.hi - pb.lo) * (kGapGain - 1) < kGapLeast * kGapGain)
    return false;
  std::vector<double> all;
  all.reserve(2 * kGapSample + 2);
  auto sample = [&](const double* v, std::int64_t count) {
    const std::int64_t step = std::max<std::int64_t>(1, count / kGapSample);
    for (std::int64_t i = 0; i < count; i += step) all.push_back(v[i]);
  };
  sample(pb.x, pb.N), sample(pb.y, pb.M);
  // The sample on kGapGain kGapSample cells first, without a sort: where it
  // falls in more than a kGapGain-th of them, no move is likely to shorten
  // the spread enough.
  {
    constexpr int kCells = static_cast<int>(kGapGain) * kGapSample;
    std::vector<char> hit(kCells, 0);
    const double per = kCells / (pb.hi - pb.lo);
    int cells = 0;
    double a = INFINITY, b = -INFINITY;
    for (const double v : all) {
      const double t = (v - pb.lo) * per;
      char& h = hit[t > 0 ? (t < kCells - 1 ? static_cast<int>(t) : kCells - 1) : 0];
      cells += !h, h = 1, a = std::min(a, v), b = std::max(b, v);
    }
    if (cells * kGapGain > kCells) return false;
    // Nor where the runs of empty cells long enough to hold a gap of
    // kGapLeast (a cell or two to spare for rounding), which hold every
    // gap a move could take out, are too short a share of the sample's
    // spread (points over a wide span, many sampled gaps of 1024 among
    // them: the sorts that would find that cost 5% of a call of 1e5).
    double gaps = 0;
    int run = 0;
    for (const char h : hit) {
      if (!h) {
        ++run;
        continue;
      }
      if (run + 4 >= kGapLeast * per) gaps += (run + 2) / per;
      run = 0;
    }
    if (gaps * kGapGain < (kGapGain - 1) * (b - a)) return false;
  }
  // The sample's gaps of kGapLeast or more split the groups, the widest
  // first, each where it leaves kGroupSample sampled points on both sides:
  // a few sampled points alone in gaps stand for points that fill them (a
  // heavy tail), and would have cost a pass over all points to find that
  // no move shortens the spread; and taken in order, a lone point in a
  // cluster's tail beside a wide gap joined the cluster beyond it. Nor is
  // the move taken where the sampled groups already show it not worth it,
  // against the sample's own spread (a heavy tail's extremes lie far
  // beyond its sample's).
  std::sort(all.begin(), all.end());
  std::vector<std::size_t> wide;
  for (std::size_t i = 1; i < all.size(); ++i)
    if (all[i] - all[i - 1] >= kGapLeast) wide.push_back(i);
  std::sort(wide.begin(), wide.end(), [&](std::size_t a, std::size_t b) { return all[a] - all[a - 1] > all[b] - all[b - 1]; });
  std::vector<std::size_t> starts = {0, all.size()};
  for (const std::size_t i : wide) {
    if (starts.size() == kMostGroups + 1) break;
    const auto next = std::upper_bound(starts.begin(), starts.end(), i);
    if (i - *(next - 1) >= kGroupSample && *next - i >= kGroupSample) starts.insert(next, i);
  }
  starts.pop_back();
  if (starts.size() < 2) return false;
  std::vector<double> bounds;
  double sampled = (static_cast<double>(starts.size()) - 1) * kGapLeft;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : all.size();
    sampled += all[end - 1] - all[starts[k]];
    if (k > 0) bounds.push_back(all[starts[k] - 1] + 0.5 * (all[starts[k]] - all[starts[k] - 1]));
  }
  if (!(sampled * kGapGain <= all.back() - all.front())) return false;
  const Groups groups_of(std::move(bounds), pb.lo, pb.hi);
  // Every point's group, and every group's true extremes, points of both
  // kinds together.
  Stop stop(options.interrupted, options.interrupt_context);
  // The groups of a piece first, each found apart from the others; then
  // the extremes, in four copies taken in turn, so that a value waits on
  // the one four before it, not on the last of its group. Pieces of both
  // kinds on the threads of the pass over the inputs.
  const int threads = PassThreads(options);
  const std::int64_t piece = 0x10000, x_pieces = (pb.N + piece - 1) / piece, pieces = x_pieces + (pb.M + piece - 1) / piece;
  const int workers = Workers(threads, pieces, 1);
  std::vector<double> lo4(static_cast<std::size_t>(workers) * 4 * kMostGroups, INFINITY), hi4(lo4.size(), -INFINITY);
  Buffer<std::uint8_t> xg(static_cast<std::size_t>(pb.N)), yg(static_cast<std::size_t>(pb.M));
  // body(worker, x, at, count) for each piece: count points of x (or of
  // y) from place at.
  auto each_piece = [&](auto body) {
    ForPieces(workers, pieces, 1, [&](int worker, std::int64_t p0, std::int64_t p1) {
      for (std::int64_t p = p0; p < p1; ++p) {
        stop.Check(worker);
        const bool x = p < x_pieces;
        const std::int64_t at = (x ? p : p - x_pieces) * piece;
        body(worker, x, at, std::min(piece, (x ? pb.N : pb.M) - at));
      }
    });
  };
  each_piece([&](int worker, bool x, std::int64_t at, std::int64_t count) {
    double* lo_w = &lo4[static_cast<std::size_t>(worker) * 4 * kMostGroups];
    double* hi_w = &hi4[static_cast<std::size_t>(worker) * 4 * kMostGroups];
    const double* v = (x ? pb.x : pb.y) + at;
    std::uint8_t* group = (x ? xg.data() : yg.data()) + at;
    for (std::int64_t i = 0; i < count; ++i) group[i] = static_cast<std::uint8_t>(groups_of.Of(v[i]));
    for (std::int64_t i = 0; i < count; ++i) {
      const std::size_t k = static_cast<std::size_t>(i & 3) * kMostGroups + group[i];
      lo_w[k] = std::min(lo_w[k], v[i]), hi_w[k] = std::max(hi_w[k], v[i]);
    }
  });
  std::vector<double> lo(kMostGroups, INFINITY), hi(kMostGroups, -INFINITY);
  for (std::size_t k = 0; k < lo4.size(); ++k) {
    const std::size_t g = k % kMostGroups;
    lo[g] = std::min(lo[g], lo4[k]), hi[g] = std::max(hi[g], hi4[k]);
  }
  // Groups closer than twice kGapLeft go together; empty ones go.
  std::vector<int> first;  // the first original group of each group
  std::vector<double> L, H;
  for (int g = 0; g < kMostGroups; ++g) {
    if (!(lo[g] <= hi[g])) continue;
    if (!H.empty() && lo[g] - H.back() < 2 * kGapLeft) {
      H.back() = hi[g];
    } else {
      first.push_back(g), L.push_back(lo[g]), H.push_back(hi[g]);
    }
  }
  const int groups = static_cast<int>(L.size());
  if (groups < 2) return false;
  // Each group moved toward the one nearest 0 (which stays), kGapLeft from
  // the one before it on that side, and never past 0.
  int anchor = 0;
  auto from_zero = [&](int g) { return L[g] > 0 ? L[g] : H[g] < 0 ? -H[g] : 0.0; };
  for (int g = 1; g < groups; ++g)
    if (from_zero(g) < from_zero(anchor)) anchor = g;
  std::vector<double> shift(groups, 0.0);
  double edge = H[anchor];
  for (int g = anchor + 1; g < groups; ++g) {
    const double to = std::max(0.0, edge + kGapLeft);
    shift[g] = ExactMove(L[g] - to, H[g]);
    edge = H[g] - shift[g];
  }
  edge = L[anchor];
  for (int g = anchor - 1; g >= 0; --g) {
    const double to = std::min(0.0, edge - kGapLeft);
    shift[g] = -ExactMove(to - H[g], -L[g]);
    edge = L[g] - shift[g];
  }
  // Where the places are wider than the gap left (from 2^58 or so), an
  // edge plus kGapLeft rounds back to the edge: no move there. (Elsewhere
  // the gaps may fall short of kGapLeft by the rounding of the moves'
  // sizes, far below 1: erfc(39) is 0 in double too.)
  for (int g = 1; g < groups; ++g)
    if (!((L[g] - shift[g]) - (H[g - 1] - shift[g - 1]) >= kGapLeft - 1)) return false;
  const double spread = std::max(pb.hi, H.back()) - std::min(pb.lo, L.front());
  const double moved = (H.back() - shift.back()) - (L.front() - shift.front());
  if (!(moved * kGapGain <= spread)) return false;
  // The shift of every original group, by the group it went into.
  std::vector<double> by_group(kMostGroups, 0.0);
  for (int g = 0, k = 0; g < kMostGroups; ++g) {
    while (k + 1 < groups && first[k + 1] <= g) ++k;
    by_group[g] = shift[k];
  }
  Buffer<double> xs(static_cast<std::size_t>(pb.N)), ys(static_cast<std::size_t>(pb.M));
  each_piece([&](int, bool x, std::int64_t at, std::int64_t count) {
    const double *v = (x ? pb.x : pb.y) + at, *by = by_group.data();
    const std::uint8_t* group = (x ? xg.data() : yg.data()) + at;
    double* to = (x ? xs.data() : ys.data()) + at;
    for (std::int64_t i = 0; i < count; ++i) to[i] = v[i] - by[group[i]];
  });
  Shape shape;
  shape.N = pb.N, shape.M = pb.M, shape.W = pb.W;
  const Moved to{L.front() - shift.front(), H.back() - shift.back()};
  *report = Sum(shape, pb.q, xs.data(), ys.data(), options, E, G, &to);
  return true;
}

// Points beyond this distance from 0, when no more than kFewFar of them,
// are summed exactly apart from the others: no grid of the series, whose
// centres must be exact, reaches them, and beside them the whole call
// would be left to the exact sums, at N M pairs.
constexpr double kFarPoint = 0x1p40;
constexpr std::size_t kFewFar = 64;

// The move toward 0 of all points where they lie far from it beside their
// spread, beyond any grid of the series (AllMovedNearer), else 0.
double AllNearerBy(const Problem& pb) {
  const double near = std::min(std::fabs(pb.lo), std::fabs(pb.hi));
  const double far = std::max(std::fabs(pb.lo), std::fabs(pb.hi));
  if (pb.N + pb.M < 4096 || !(pb.lo > 0 || pb.hi < 0) || near < kFarPoint || !((far - near) * kGapGain < near))
    return 0;
  return std::copysign(ExactMove(near, far), pb.lo);
}

// Points all far from 0 beside their spread (times in nanoseconds since
// 1970: at 1.7e18 a place is 256, and points within 1e3 of each other are
// a few values, each held by a crowd): the series refuses them, and every
// other method sums such crowds pair by pair (1e5 points: 14 s). Moved
// toward 0 by a multiple of the largest magnitude's place, every value
// moves exactly, and so every difference: the call is made on the moved
// points, which the series takes. False where they are not so far, or
// there is no memory for the copies.
bool AllMovedNearer(const Problem& pb, const Options& options, Report* report, double* E, double* G) {
  const double move = AllNearerBy(pb);
  if (move == 0) return false;
  try {
    Buffer<double> xs(static_cast<std::size_t>(pb.N)), ys(static_cast<std::size_t>(pb.M));
    for (std::int64_t i = 0; i < pb.N; ++i) xs[i] = pb.x[i] - move;
    for (std::int64_t j = 0; j < pb.M; ++j) ys[j] = pb.y[j] - move;
    Shape shape;
    shape.N = pb.N, shape.M = pb.M, shape.W = pb.W;
    const Moved to{pb.lo - move, pb.hi - move};
    *report = Sum(shape, pb.q, xs.data(), ys.data(), options, E, G, &to);
    return true;
  } catch (const std::bad_alloc&) {
    scratch::Release();
    return false;
  }
}

// The call on the groups moved together, or false where they are not: no
// groups so far apart, or no memory for the moved copies (the call then
// goes on as any other, with the kept memory given back: the copies'
// blocks, kept, had left it too little even for its choice).
bool GapsApart(const Problem& pb, const Options& options, Report* report, double* E, double* G) {
  try {
    return MovedTogether(pb, options, report, E, G);
  } catch (const std::bad_alloc&) {
    scratch::Release();
    return false;
  } catch (const Interrupted&) {
    Fail(ErrorKind::kInterrupt, "erfcsum:interrupted", "interrupted");
  }
}

// The sums of the few far sources at the other targets, and of every
// source at the few far targets, exactly; of the others by Sum. False
// (nothing written) where the split does not apply.
bool FarApart(const Problem& pb, const Options& options, int threads, Report* report, double* E, double* G) {
  if (options.method != Method::kAuto || pb.N + pb.M < 4096) return false;
  const int W = pb.W;
  std::vector<std::int64_t> fs, ft;
  for (std::int64_t i = 0; i < pb.N; ++i)
    if (!(std::fabs(pb.x[i]) <= kFarPoint) && (fs.push_back(i), fs.size() > kFewFar)) return false;
  for (std::int64_t j = 0; j < pb.M; ++j)
    if (!(std::fabs(pb.y[j]) <= kFarPoint) && (ft.push_back(j), ft.size() > kFewFar)) return false;
  const std::int64_t NF = static_cast<std::int64_t>(fs.size()), MF = static_cast<std::int64_t>(ft.size());
  if ((NF == 0 && MF == 0) || NF == pb.N || MF == pb.M) return false;
  const Weights weights = WeightsOf(pb);
  if (!weights.exact_fits) return false;
  const std::int64_t NN = pb.N - NF, MN = pb.M - MF;
  try {
    std::vector<double> xn, qn, yn, xf, qf, yf;
    std::vector<std::int64_t> jn;
    xn.reserve(NN), qn.reserve(NN * W), yn.reserve(MN), jn.reserve(MN);
    for (std::int64_t i = 0, f = 0; i < pb.N; ++i) {
      const bool far = f < NF && fs[f] == i;
      f += far;
      (far ? xf : xn).push_back(pb.x[i]);
      for (int r = 0; r < W; ++r) (far ? qf : qn).push_back(pb.q[i * W + r]);
    }
    for (std::int64_t j = 0, f = 0; j < pb.M; ++j) {
      const bool far = f < MF && ft[f] == j;
      f += far;
      if (far) yf.push_back(pb.y[j]);
      else yn.push_back(pb.y[j]), jn.push_back(j);
    }
    const bool e = options.erfc, g = options.gauss && G;
    std::vector<double> En(e ? MN * W : 0), Gn(g ? MN * W : 0), Ef(e ? MN * W : 0), Gf(g ? MN * W : 0);
    Shape near;
    near.N = NN, near.M = MN, near.W = W;
    const Report r = Sum(near, qn.data(), xn.data(), yn.data(), options, e ? En.data() : nullptr,
                         g ? Gn.data() : nullptr);
    Stop stop(options.interrupted, options.interrupt_context);
    PairOptions po;
    po.threads = threads, po.stop = options.interrupted ? &stop : nullptr;
    Problem p;
    p.W = W;
    if (NF > 0) {
      p.N = NF, p.M = MN, p.q = qf.data(), p.x = xf.data(), p.y = yn.data();
      DirectSum(p, e ? Ef.data() : nullptr, g ? Gf.data() : nullptr, po);
    }
    for (std::int64_t k = 0; k < MN; ++k)
      for (int s = 0; s < W; ++s) {
        const std::size_t at = static_cast<std::size_t>(jn[k]) * W + s, from = static_cast<std::size_t>(k) * W + s;
        if (e) E[at] = NF > 0 ? En[from] + Ef[from] : En[from];
        if (g) G[at] = NF > 0 ? Gn[from] + Gf[from] : Gn[from];
      }
    if (MF > 0) {
      std::vector<double> Et(e ? MF * W : 0), Gt(g ? MF * W : 0);
      p.N = pb.N, p.M = MF, p.q = pb.q, p.x = pb.x, p.y = yf.data();
      DirectSum(p, e ? Et.data() : nullptr, g ? Gt.data() : nullptr, po);
      for (std::int64_t k = 0; k < MF; ++k)
        for (int s = 0; s < W; ++s) {
          if (e) E[static_cast<std::size_t>(ft[k]) * W + s] = Et[k * W + s];
          if (g) G[static_cast<std::size_t>(ft[k]) * W + s] = Gt[k * W + s];
        }
    }
    // Rows of non-negative weights into their exact range, as Run brings
    // its own: the parts' sum may pass it by its rounding, and the far
    // targets' direct sums are no part's (a target at -2^60 had read one
    // place above 2 sum q).
    KeepInRange(pb, weights.nonnegative, e ? E : nullptr, g ? G : nullptr);
    // The parts' bounds, and one addition of the two.
    const double seconds = report->seconds;
    *report = r;
    report->seconds = seconds;
    report->bound = std::fmax(r.bound, kExactRounding) + kMixedRounding;
  } catch (const std::bad_alloc&) {
    Fail(ErrorKind::kMemory, "erfcsum:outOfMemory", "not enough memory for the sums");
  } catch (const Interrupted&) {
    Fail(ErrorKind::kInterrupt, "erfcsum:interrupted", "interrupted");
  }
  return true;
}

// The bulk apart's passes over the points, each a function of its own
// that takes the bulk's ends by value and keeps its counts and cursors in
// locals: written inline in the call, with lambdas that took them by
// reference, both went through memory at every point (the passes over 1e5
// mixed points had cost 1.5 ms). Tests of the points are joined by &, not
// &&: a branch on each half goes either way at random.
constexpr std::int64_t kPollEvery = 65536;

bool Within(double v, double l, double h) { return (v >= l) & (v <= h); }
// More than cut inside [a, b].
bool Inside(double v, double a, double b, double cut) { return (v - a > cut) & (b - v > cut); }

// The bulk's ends, its reach and its cut, by value.
struct BulkEnds {
  double a, b, cut, ta, tb;
};

// The count of v in [l, h].
std::int64_t CountWithin(const double* v, std::int64_t n, double l, double h, Stop& stop) {
  std::int64_t k = 0;
  for (std::int64_t c = 0; c < n; c += kPollEvery) {
    stop.Check(0);
    for (std::int64_t i = c, e = std::min(n, c + kPollEvery); i < e; ++i) k += Within(v[i], l, h);
  }
  return k;
}

// The targets in reach of the bulk (*in), and those more than cut inside it
// (*inner).
void CountTargets(const double* y, std::int64_t M, BulkEnds s, Stop& stop, std::int64_t* in, std::int64_t* inner) {
  std::int64_t k = 0, l = 0;
  for (std::int64_t c = 0; c < M; c += kPollEvery) {
    stop.Check(0);
    for (std::int64_t j = c, e = std::min(M, c + kPollEvery); j < e; ++j) {
      const double v = y[j];
      k += Within(v, s.ta, s.tb), l += Inside(v, s.a, s.b, s.cut);
    }
  }
  *in = k, *inner = l;
}

// W = 1: each source written to both parts, the cursor of its own moved
// (no branch that follows the points; each part has a place more); then
// the bulk's weight and the tails' weight right of it, each over its own
// part in four compensated sums side by side (one would wait on its own
// adds at every source). Summed in the pass that splits them, the eight
// sums outgrew the registers: 0.82 ms for 1e5 sources, now 0.26.
void SplitSources(const double* x, const double* q, std::int64_t N, BulkEnds s, Stop& stop, double* xb, double* qb,
                  double* xt, double* qt, std::int64_t* nb, std::int64_t* nt, double* bulk, double* right) {
  std::int64_t NB = 0, NT = 0;
  const double a = s.a, b = s.b;
  for (std::int64_t c = 0; c < N; c += kPollEvery) {
    stop.Check(0);
    for (std::int64_t i = c, e = std::min(N, c + kPollEvery); i < e; ++i) {
      const double v = x[i], u = q[i];
      const bool in = Within(v, a, b);
      xb[NB] = v, xt[NT] = v, qb[NB] = u, qt[NT] = u;
      NB += in, NT += !in;
    }
  }
  // The sum of term(i) for i in [0, n), four at a time.
  auto sum = [](std::int64_t n, auto term) {
    Sum2 w[4];
    std::int64_t i = 0;
    for (; i + 4 <= n; i += 4)
      for (int l = 0; l < 4; ++l) w[l].Add(term(i + l));
    for (; i < n; ++i) w[0].Add(term(i));
    w[0].Add(w[1]), w[2].Add(w[3]), w[0].Add(w[2]);
    return w[0].Value();
  };
  *bulk = sum(NB, [&](std::int64_t i) { return qb[i]; });
  *right = sum(NT, [&](std::int64_t i) { return xt[i] > b ? qt[i] : 0.0; });
  *nb = NB, *nt = NT;
}

// The targets' lists: those in reach of the bulk (yb, jb); the others
// (yt, jt) when the tails' targets go by cell (sorted); the walked ones
// (ys, js) when listed (sorted or skip): with skip, all but those more
// than cut inside the bulk, else the bulk's; and their counts.
struct TargetLists {
  double *yb, *yt, *ys;
  std::uint32_t *jb, *jt, *js;
  std::int64_t MB = 0, MT = 0, walked = 0;
};

// Each target written to every list it may join, the cursors of those it
// joins moved. Targets beyond cut of the bulk take its sources as 2 from
// the right, 0 from the left, and no Gaussian: written whether the target
// is in reach or not, without a branch, the bulk's results are written over
// them after (with no bulk source, 0 is right). The lists kept and one row
// known to the loop: with them tested at every target, its pointers and
// counts outgrew the registers (1e5 targets, 0.2 ms).
template <bool kSorted, bool kSkip, bool kOne>
void SplitTargetsAs(const double* y, std::int64_t M, int W, BulkEnds s, bool any_bulk, const double* bulk_weight,
                    Stop& stop, TargetLists* lists, double* E, double* G) {
  TargetLists l = *lists;
  std::int64_t MB = 0, MT = 0, walked = 0;
  const double w1 = any_bulk ? 2 * bulk_weight[0] : 0.0;
  for (std::int64_t c = 0; c < M; c += kPollEvery) {
    stop.Check(0);
    for (std::int64_t j = c, e = std::min(M, c + kPollEvery); j < e; ++j) {
      const double v = y[j];
      const bool in = Within(v, s.ta, s.tb);
      const auto place = static_cast<std::uint32_t>(j);
      l.yb[MB] = v, l.jb[MB] = place;
      if constexpr (kSorted) {
        const bool walk = !(kSkip && Inside(v, s.a, s.b, s.cut));
        l.yt[MT] = v, l.jt[MT] = place, MT += !in;
        l.ys[walked] = v, l.js[walked] = place, walked += in & walk;
      } else if constexpr (kSkip) {
        l.ys[walked] = v, l.js[walked] = place, walked += !Inside(v, s.a, s.b, s.cut);
      }
      MB += in;
      if constexpr (kOne) {
        if (E) E[j] = v < s.a ? w1 : 0.0;
        if (G) G[j] = 0;
      } else {
        for (int r = 0; r < W; ++r) {
          if (E) E[j * W + r] = ((v < s.a) & any_bulk) ? 2 * bulk_weight[r] : 0.0;
          if (G) G[j * W + r] = 0;
        }
      }
    }
  }
  lists->MB = MB, lists->MT = MT, lists->walked = walked;
}

void SplitTargets(const double* y, std::int64_t M, int W, BulkEnds s, bool sorted, bool skip, bool any_bulk,
                  const double* bulk_weight, Stop& stop, TargetLists* lists, double* E, double* G) {
  auto split = [&](auto sorted_known, auto skip_known) {
    constexpr bool kSorted = decltype(sorted_known)::value, kSkip = decltype(skip_known)::value;
    if (W == 1) SplitTargetsAs<kSorted, kSkip, true>(y, M, W, s, any_bulk, bulk_weight, stop, lists, E, G);
    else SplitTargetsAs<kSorted, kSkip, false>(y, M, W, s, any_bulk, bulk_weight, stop, lists, E, G);
  };
  using Yes = std::true_type;
  using No = std::false_type;
  if (sorted) skip ? split(Yes(), Yes()) : split(Yes(), No());
  else skip ? split(No(), Yes()) : split(No(), No());
}

// Heavy tails (BulkCount::Heavy) are summed by a call of their own, at
// most kMostTailsDepth calls deep; TailsDepth counts them on each thread.
constexpr int kMostTailsDepth = 4;
struct TailsDepth {
  static thread_local int depth;
  TailsDepth() { ++depth; }
  ~TailsDepth() { --depth; }
  TailsDepth(const TailsDepth&) = delete;
  TailsDepth& operator=(const TailsDepth&) = delete;
};
thread_local int TailsDepth::depth = 0;

// The bulk's results (Eb, Gb, when not null) at its targets' places, plus
// twice the tails' weight right of the bulk at the targets more than cut
// inside it (when skip).
void PlaceBulk(std::int64_t MB, int W, const double* yb, const std::uint32_t* jb, BulkEnds s, bool skip,
               const double* right, const double* Eb, const double* Gb, Stop& stop, double* E, double* G) {
  for (std::int64_t c = 0; c < MB; c += kPollEvery) {
    stop.Check(0);
    for (std::int64_t k = c, e = std::min(MB, c + kPollEvery); k < e; ++k) {
      const bool tails = skip && Inside(yb[k], s.a, s.b, s.cut);  // skip is the same for all: yb read only then
      for (int r = 0; r < W; ++r) {
        const std::size_t at = static_cast<std::size_t>(jb[k]) * W + r, from = static_cast<std::size_t>(k) * W + r;
        if (E) E[at] = (Eb ? Eb[from] : E[at]) + (tails ? 2 * right[r] : 0.0);
        if (G && Gb) G[at] = Gb[from];
      }
    }
  }
}

// The bulk apart (Choice::bulk): the sources within the bulk by the series
// at the targets within cut of it (further targets see them as 0 or 2, as
// the windowed sum's do), the others by the windowed sum at every target,
// the two added. False (what was written to be written again) where it
// does not apply or the tails' pairs outran what was foreseen.
bool BulkApart(const Problem& pb, const Options& options, int threads, Report* report, double* E, double* G) {
  const Choice plan = report->plan;
  const int W = pb.W;
  const double lo = plan.bulk.lo, hi = plan.bulk.hi, cut = plan.cut;
  const Weights weights = WeightsOf(pb);
  if (!weights.exact_fits) {
    // Weights Run would scale: scaled here by a power of two of each row's
    // own, which keeps every bit, summed apart, and scaled back (weights
    // of 2^-1000 beside a crowd among far tails had gone to the windowed
    // sum, pair by pair: 1e6 points, 16 s against 0.16 for weights of 1).
    std::vector<double> low, high;
    RowExtremes(pb, &low, &high);
    // To the largest's place, as ScaleOf, whatever its size: weights of
    // 2^1000 fit no exact sum's mass.
    std::vector<int> scale(W, 0);
    for (int r = 0; r < W; ++r)
      if (std::isfinite(low[r]) && std::isfinite(high[r])) std::frexp(std::max(-low[r], high[r]), &scale[r]);
    Buffer<double> scaled(static_cast<std::size_t>(pb.N * W));
    ScaleRows(pb, scale, scaled.data());
    Problem ps = pb;
    ps.q = scaled.data();
    // Not finite, or too much for the scaling: the call's own pass and Run take them.
    if (!WeightsOf(ps).exact_fits || !BulkApart(ps, options, threads, report, E, G)) return false;
    ScaleBack(pb, scale, options.tol, E, G);
    return true;
  }
  const bool e = options.erfc || !(options.gauss && G), g = options.gauss && G;
  // The tails' bound: the windowed sum's, or their own call's.
  double tails_bound = plan.bound[static_cast<int>(Method::kWindowed)];
  try {
    // Asked between the passes over the points too, which take tens of
    // milliseconds at a few million of them.
    Stop stop(options.interrupted, options.interrupt_context);
    // Counted first: each part's memory is its own size (kept memory holds
    // whole blocks, however little of them is touched). The bulk's targets
    // more than cut inside it have no tail source within cut: where they
    // are an eighth of all targets or more, the tails give them their
    // weights beyond the bulk's right end twice, within the windowed sum's
    // own bound, and they are not walked (clusters beside uniform points,
    // 1e5: the walk had been a fifth of the call).
    const BulkEnds ends{lo, hi, cut, lo - cut, hi + cut};
    std::int64_t NB = CountWithin(pb.x, pb.N, lo, hi, stop), MB = 0, MI = 0;
    CountTargets(pb.y, pb.M, ends, stop, &MB, &MI);
    const std::int64_t NT0 = pb.N - NB, MT0 = pb.M - MB;
    const bool skip = MI * 8 >= pb.M;
    // The tails' targets walked in their own order: all of them (not
    // listed), or those not skipped, listed in ys and js; or, where the
    // tails' tables outgrow the caches, the bulk's walked ones so and the
    // others after them by cell, so that their reads of the tables go in
    // order, not at random. Each list has a place more (the cursors'
    // writes that do not join it).
    const bool sorted = plan.bulk_sort, listed = skip || sorted;
    Buffer<double> xb(NB + 1), qb((NB + 1) * W), xt(NT0 + 1), qt((NT0 + 1) * W), yb(MB + 1);
    Buffer<double> yt(sorted ? MT0 + 1 : 0), ys(listed ? pb.M + 1 : 0);
    Buffer<std::uint32_t> jb(MB + 1), jt(sorted ? MT0 + 1 : 0), js(listed ? pb.M + 1 : 0);  // places fit 32 bits
    std::vector<double> bulk_weight(W), right(W);
    std::int64_t NT = 0;
    if (W == 1) {
      SplitSources(pb.x, pb.q, pb.N, ends, stop, xb.data(), qb.data(), xt.data(), qt.data(), &NB, &NT,
                   &bulk_weight[0], &right[0]);
    } else {
      NB = 0;
      for (std::int64_t i = 0; i < pb.N; ++i) {
        if ((i & (kPollEvery - 1)) == 0) stop.Check(0);
        const double v = pb.x[i];
        const bool in = Within(v, lo, hi);
        xb[NB] = v, xt[NT] = v;
        for (int r = 0; r < W; ++r) qb[NB * W + r] = qt[NT * W + r] = pb.q[i * W + r];
        NB += in, NT += !in;
      }
      for (int r = 0; r < W; ++r) {
        Sum2 w, wr;  // a row at a time, in registers
        for (std::int64_t i = 0; i < NB; ++i) w.Add(qb[i * W + r]);
        for (std::int64_t i = 0; i < NT; ++i) wr.Add(xt[i] > hi ? qt[i * W + r] : 0.0);
        bulk_weight[r] = w.Value(), right[r] = wr.Value();
      }
    }
    TargetLists lists{yb.data(), yt.data(), ys.data(), jb.data(), jt.data(), js.data()};
    SplitTargets(pb.y, pb.M, W, ends, sorted, skip, NB > 0, bulk_weight.data(), stop, &lists, e ? E : nullptr,
                 g ? G : nullptr);
    MB = lists.MB;
    const std::int64_t MT = lists.MT;
    std::int64_t walked = lists.walked;
    Report r = *report;
    r.bound = 0;
    {
      // The bulk's results at the targets in its reach, and the skipped
      // targets' tails.
      const bool bulk = NB > 0 && MB > 0;
      Buffer<double> Eb(e && bulk ? MB * W : 1), Gb(g && bulk ? MB * W : 1);
      if (bulk) {
        Shape shape;
        shape.N = NB, shape.M = MB, shape.W = W;
        Options o = options;
        o.method = Method::kSeries, o.threads = threads, o.tol = options.tol - kMixedRounding;
        r = Sum(shape, qb.data(), xb.data(), yb.data(), o, e ? Eb.data() : nullptr, g ? Gb.data() : nullptr);
      }
      if (bulk || skip)
        PlaceBulk(MB, W, yb.data(), jb.data(), ends, skip, right.data(), bulk && e ? Eb.data() : nullptr,
                  bulk && g ? Gb.data() : nullptr, stop, e ? E : nullptr, g ? G : nullptr);
    }
    if (NT > 0) {
      // The tails' sources at the targets in reach of them, each result to
      // its place.
      Problem p = pb;
      p.N = NT, p.q = qt.data(), p.x = xt.data();
      // The bulk's copies go back to the kept memory before the tails take
      // theirs: with them, 1e6 points half over [0, 50] and half over
      // [0, 1e8] outgrew it, and took fresh pages on every call.
      Buffer<double>(1).swap(xb), Buffer<double>(1).swap(qb), Buffer<double>(1).swap(yb);
      Buffer<std::uint32_t>(1).swap(jb);
      if (sorted) {
        ByCell(WindowGrid(pb.lo, pb.hi, cut, static_cast<double>(NT + pb.M)), yt.data(), jt.data(), MT,
               ys.data() + walked, js.data() + walked);
        walked += MT;
      }
      if (listed) p.y = ys.data(), p.M = walked;
      stop.Check(0);
      if (plan.bulk.Heavy(static_cast<double>(pb.N + pb.M)) && TailsDepth::depth < kMostTailsDepth) {
        // Tails heavy with pairs: a call of their own at the walked
        // targets, which may take a bulk of its own apart (crowds far
        // apart beside tails no series takes, 5% of 1e6 points on each of
        // two: 23 s, the second crowd walked pair by pair).
        const TailsDepth deeper;
        Shape shape;
        shape.N = NT, shape.M = p.M, shape.W = W;
        Options o = options;
        o.method = Method::kAuto, o.threads = threads, o.tol = options.tol - kMixedRounding;
        Buffer<double> Et(e ? p.M * W : 1), Gt(g ? p.M * W : 1);
        const Report t = Sum(shape, qt.data(), xt.data(), p.y, o, e ? Et.data() : nullptr, g ? Gt.data() : nullptr);
        tails_bound = t.bound;
        for (std::int64_t k = 0; k < p.M; ++k) {
          const std::size_t at = static_cast<std::size_t>(listed ? js[k] : k) * W;
          for (int rr = 0; rr < W; ++rr) {
            if (e) E[at + rr] += Et[k * W + rr];
            if (g) G[at + rr] += Gt[k * W + rr];
          }
        }
      } else {
        PairOptions po;
        po.threads = threads, po.stop = options.interrupted ? &stop : nullptr;
        po.sort_targets = false, po.places = listed ? js.data() : nullptr, po.add = true;
        po.grid_points = static_cast<double>(NT + pb.M);  // as ByCell's above
        // More pairs than foreseen hand the call back only where that can
        // cost less: beside tails the series cannot take, handed back, the
        // windowed sum took every pair of the bulk (5e4 points, a cluster
        // of 40 tail sources the sample missed: 1 to 3.5 s for 0.01).
        const double most =
            std::max(2 * plan.bulk.tail_pairs + 4.0 * static_cast<double>(NT + pb.M), plan.bulk_most_pairs);
        if (!WindowedSum(p, cut, e ? E : nullptr, g ? G : nullptr, po, most)) return false;
      }
    }
    // Rows of non-negative weights into their exact range, as Run brings
    // its own: each part is, their sum may pass it by its rounding.
    KeepInRange(pb, weights.nonnegative, e ? E : nullptr, g ? G : nullptr);
    // The parts' bounds, and one addition of the two; the bulk's series
    // stands for the mixed sum's.
    const double seconds = report->seconds;
    *report = r;
    report->seconds = seconds;
    report->method = Method::kMixed;
    report->plan = plan;
    report->plan.mixed = r.plan.series_ok ? r.plan.series : plan.bulk_series, report->plan.mixed_ok = true;
    report->bound = std::fmax(r.bound, tails_bound) + kMixedRounding;
  } catch (const std::bad_alloc&) {
    Fail(ErrorKind::kMemory, "erfcsum:outOfMemory", "not enough memory for the sums");
  } catch (const Interrupted&) {
    Fail(ErrorKind::kInterrupt, "erfcsum:interrupted", "interrupted");
  }
  return true;
}

}  // namespace

Report Sum(const Shape& shape, const double* q, const double* x, const double* y,
           const Options& options, double* E, double* G, const Moved* moved) {
  const auto start = std::chrono::steady_clock::now();
  const std::int64_t N = shape.N, M = shape.M;
  const int W = shape.W;
  Report report;
  report.threads = options.threads != 0 ? options.threads : 1;
  if (W == 0) return report;  // no rows of weights: nothing to write
  double q_lo = 0, q_hi = 0;
  // Many weights of one row are left to the pass that sums them, should
  // the dense drive run: one pass over them, not two.
  const bool may_fold = W == 1 && N >= kFoldLeast && M > 0;
  // Chosen threads are extra help: when the pool is busy (another call's,
  // on another thread), the call runs on this thread alone.
  AloneWhenBusy alone(options.threads == 0 && M > 0 && N > 0);
  PointExtremes guess;
  bool found = false;  // the extremes, all finite, by the drive that missed
  if (!moved && may_fold && GuessExtremes(shape, x, y, &guess)) {
    const Problem pb = ProblemOf(shape, q, x, y, guess.lo, guess.hi);
    Options o = options;
    bool counted = false;
    report.plan = ChoiceFor(pb, &o, false, &counted);
    report.threads = o.threads;
    // Not for the dense drive, or missed: the call as any other, from the
    // extremes the drive found when it read all points, else from their
    // pass. Threads that ran out of memory are dropped there.
    try {
      if (!counted && FoldsWeights(pb, report.plan)) {
        if (Run(pb, 0, 0, o, &report, E, G, nullptr, true, &guess)) {
          report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
          return report;
        }
        found = guess.x_finite && guess.y_finite && guess.x_lo <= guess.x_hi && guess.y_lo <= guess.y_hi;
      }
    } catch (const CallError& e) {
      if (e.kind != ErrorKind::kMemory || options.threads != 0 || o.threads == 1) throw;
    }
  }
  Problem pb = moved      ? ProblemOf(shape, q, x, y, moved->lo, moved->hi)
               : found    ? ProblemOf(shape, q, x, y, std::min(guess.x_lo, guess.y_lo), std::max(guess.x_hi, guess.y_hi))
               : may_fold ? ProblemOf(shape, q, x, y, options)
                          : ProblemOf(shape, q, x, y, options, &q_lo, &q_hi);
  if (M > 0 && N > 0) {
    // Before the choice, which the moved points make again.
    if (!moved && (AllMovedNearer(pb, options, &report, E, G) || GapsApart(pb, options, &report, E, G))) {
      report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return report;
    }
    Options o = options;
    report.plan = ChoiceFor(pb, &o, true);
    report.threads = o.threads;
    if (!report.plan.series_ok && FarApart(pb, options, o.threads, &report, E, G)) {
      report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      return report;
    }
    if (report.plan.bulk_ok) {
      if (BulkApart(pb, options, o.threads, &report, E, G)) {
        report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return report;
      }
      // Its tails held more pairs than their sample showed: chosen again
      // without it.
      report.plan = ChoiceFor(pb, o);
    }
    // The weights' own pass, where the drive chosen does not look at them.
    bool looked = !may_fold && !moved;  // q was looked at with the points
    auto look = [&] {
      if (looked) return;
      q_lo = INFINITY, q_hi = -INFINITY, looked = true;
      if (!Bounds(q, N * W, &q_lo, &q_hi, PassThreads(o)))
        Fail(ErrorKind::kValue, "erfcsum:notFinite", "q must be finite");
    };
    const bool folded = may_fold && FoldsWeights(pb, report.plan);
    if (!folded) look();
    try {
      Run(pb, q_lo, q_hi, o, &report, E, G, nullptr, folded);
    } catch (const CallError& e) {
      // Threads of their own tables (and stacks) can exhaust memory that
      // one thread does not: chosen ones are dropped, and the call run
      // again on this thread.
      if (e.kind != ErrorKind::kMemory || options.threads != 0 || o.threads == 1) throw;
      o.threads = 1;
      report.plan = ChoiceFor(pb, &o);
      report.threads = 1;
      look();
      Run(pb, q_lo, q_hi, o, &report, E, G);
    }
  } else {
    // No sources: every sum is 0; no targets: nothing to do.
    if (options.erfc) std::fill(E, E + M * W, 0.0);
    if (options.gauss) std::fill(G, G + M * W, 0.0);
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return report;
}

namespace {

// The checks of the API's own arguments; hosts check theirs before.
Options Checked(const Options& options, int W, std::int64_t N, std::int64_t M, bool has_G) {
  if (W < 0 || N < 0 || M < 0)
    throw Error(ErrorKind::kValue, "erfcsum:badCount", "erfcsum: W, N and M must not be negative");
  if (N > kMaxPoints || M > kMaxPoints)
    throw Error(ErrorKind::kValue, "erfcsum:tooLarge", "erfcsum: x and y may hold at most 4294967295 points each");
  if (W > kMaxRows) throw Error(ErrorKind::kValue, "erfcsum:tooLarge", "erfcsum: q has too many rows");
  Options o = options;
  if (!(o.tol >= kSmallestTol && o.tol < 1))
    throw Error(ErrorKind::kValue, "erfcsum:badTol", "erfcsum: tol must be in [1e-13, 1)");
  if (o.threads < 0 || o.threads > kMaxThreads)
    throw Error(ErrorKind::kValue, "erfcsum:badThreads", "erfcsum: threads must be from 0 to 1024");
  if (o.gauss && !has_G) throw Error(ErrorKind::kValue, "erfcsum:nargin", "erfcsum: G asked for but not given");
  if (!o.erfc && !o.gauss)
    throw Error(ErrorKind::kValue, "erfcsum:nargin", "erfcsum: neither E nor G asked for");
  return o;
}

Info InfoOf(const Report& r, bool summed, int threads) {
  Info info;
  info.method = summed ? r.method : Method::kAuto;
  if (info.method == Method::kSeries && r.plan.series_ok)
    info.p = r.plan.series.p, info.h = r.plan.series.h, info.w = r.plan.series.w, info.n = r.plan.series.n;
  if (info.method == Method::kWindowed || info.method == Method::kMixed) info.cut = r.plan.cut;
  if (info.method == Method::kMixed)
    info.p = r.plan.mixed.p, info.h = r.plan.mixed.h, info.w = r.plan.mixed.w, info.n = r.plan.mixed.n;
  info.bound = r.bound;
  const Method order[] = {Method::kSeries, Method::kWindowed, Method::kDirect};
  for (int k = 0; k < 3; ++k) info.predicted[k] = r.plan.seconds[static_cast<int>(order[k])];
  info.seconds = r.seconds;
  info.threads = threads;
  return info;
}

}  // namespace

Info Sum(const double* q, int W, const double* x, std::int64_t N, const double* y, std::int64_t M,
         const Options& options, double* E, double* G) {
  const Options o = Checked(options, W, N, M, G != nullptr);
  Shape shape;
  shape.N = N, shape.M = M, shape.W = W;
  // Memory short outside the sums' own catches (the choice's counts, the
  // copies of points moved or split apart) is an Error as it is within.
  Report r;
  try {
    r = Sum(shape, q, x, y, o, E, o.gauss ? G : nullptr);
  } catch (const std::bad_alloc&) {
    Fail(ErrorKind::kMemory, "erfcsum:outOfMemory", "not enough memory for the sums");
  }
  return InfoOf(r, N > 0 && M > 0 && W > 0, r.threads);
}

struct Plan::State {
  Options options;     // threads as chosen for the points
  bool chosen_threads;  // threads 0 was asked for
  std::vector<double> x, y;
  Problem points;  // q and W filled in by each execution
  Choice choice;
  Prepared prepared;  // the chosen method's sorted points
  // Each execution a one-shot call on the plan's points: where that call
  // moves them toward 0 or takes a bulk apart, which a plan does not
  // prepare (points over many orders of magnitude, 2e5: the plan's
  // windowed sum had taken 19.5 s, the call 0.03).
  bool one_shot = false;
};

Plan::Plan(const double* x, std::int64_t N, const double* y, std::int64_t M, const Options& options, int W)
    : state_(nullptr) {
  const Options o = Checked(options, W, N, M, true);
  std::unique_ptr<State> st(new State);
  st->options = o;
  st->chosen_threads = o.threads == 0;
  if (o.threads == 0) st->options.threads = 1;  // unless the points ask for more, below
  try {
    st->x.assign(x, x + N), st->y.assign(y, y + M);
  } catch (const std::bad_alloc&) {
    Fail(ErrorKind::kMemory, "erfcsum:outOfMemory", "not enough memory for the plan's points");
  }
  Shape shape;
  shape.N = N, shape.M = M, shape.W = 0;  // the weights come with each execution
  st->points = ProblemOf(shape, nullptr, st->x.data(), st->y.data(), o);
  st->points.W = std::max(W, 1);
  if (N > 0 && M > 0) {
    Options chosen = o;
    st->choice = ChoiceFor(st->points, &chosen);
    st->options.threads = chosen.threads;
    st->one_shot = st->choice.method != Method::kSeries &&
                   (AllNearerBy(st->points) != 0 || ChoiceFor(st->points, chosen, true).bulk_ok);
    // The sorts that depend only on the points, made here once.
    try {
      const Choice& c = st->choice;
      if (!st->one_shot && c.method == Method::kWindowed)
        st->prepared.windowed.reset(new WindowedPoints(st->points, c.cut, st->options.threads));
      if (c.method == Method::kSeries && c.series_ok && c.drive == EngineOptions::kSparse)
        st->prepared.sparse.reset(new SparsePoints(c.series, st->points, GridIndex(st->points.lo, 1 / c.series.w)));
    } catch (const std::bad_alloc&) {
      Fail(ErrorKind::kMemory, "erfcsum:outOfMemory", "not enough memory for the plan's points");
    }
  }
  state_ = st.release();
}

Plan::~Plan() { delete state_; }
Plan::Plan(Plan&& o) noexcept : state_(o.state_) { o.state_ = nullptr; }
Plan& Plan::operator=(Plan&& o) noexcept {
  std::swap(state_, o.state_);
  return *this;
}

std::int64_t Plan::N() const { return state_->points.N; }
std::int64_t Plan::M() const { return state_->points.M; }
const Options& Plan::options() const { return state_->options; }

Info Plan::Execute(const double* q, int W, double* E, double* G) const {
  const auto start = std::chrono::steady_clock::now();
  const State& st = *state_;
  const Options& o = st.options;
  Checked(o, W, st.points.N, st.points.M, G != nullptr);
  Report report;
  report.plan = st.choice;
  Problem pb = st.points;
  pb.W = W, pb.q = q;
  const std::int64_t N = pb.N, M = pb.M;
  const bool summed = N > 0 && M > 0 && W > 0;
  if (summed && st.one_shot) {
    Options asked = o;
    if (st.chosen_threads) asked.threads = 0;
    Shape shape;
    shape.N = N, shape.M = M, shape.W = W;
    report = Sum(shape, q, st.x.data(), st.y.data(), asked, E, G);
  } else if (summed) {
    AloneWhenBusy alone(st.chosen_threads);
    double lo = INFINITY, hi = -INFINITY;
    if (!Bounds(q, N * W, &lo, &hi, o.threads)) Fail(ErrorKind::kValue, "erfcsum:notFinite", "q must be finite");
    if (st.choice.series_ok || !FarApart(pb, o, o.threads, &report, E, G))
      Run(pb, lo, hi, o, &report, E, G, &st.prepared);
  } else if (W > 0) {
    if (o.erfc) std::fill(E, E + M * W, 0.0);
    if (o.gauss) std::fill(G, G + M * W, 0.0);
  }
  report.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return InfoOf(report, summed, st.one_shot ? report.threads : o.threads);
}

std::size_t KeptMemory() { return scratch::Kept(); }
void ReleaseMemory() { scratch::Release(); }

}  // namespace erfcsum
