// The windowed sum: the pairs within a cut of each target, exactly.
#include "exec/exact.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "api/extremes.h"
#include "exec/mixed.h"
#include "exec/pair_rows.h"

#include "util/parallel.h"
#include "util/prefetch.h"
#include "util/radix.h"
#include "util/scratch.h"
#include "util/sum2.h"

namespace erfcsum {

using pairs::Dot;
using pairs::Grain;
using pairs::kBlock;
using pairs::kRun;
using pairs::Rows;
using pairs::TableOf;

WindowGrid::WindowGrid(double lo_, double hi, double cut_, double points) : lo(lo_), cut(cut_) {
  const double most = std::min(2 * points + 64, 4194304.0);
  width = std::max(cut, (hi - lo) / most);
  inv = 1 / width;
  cells = static_cast<std::int64_t>((hi - lo) * inv) + 1;
}

namespace {

constexpr std::uint64_t kPlace = 0xffffffffu;

// Sources ahead whose weights are asked for while the weights are gathered
// in sorted order (reads at random over q).
constexpr std::int64_t kGatherAhead = 32;

// Sources a target reads without a loop of their own: the walk copies
// kFew of them whatever the count, so that a count of 0 to kFew costs no
// mispredicted branch. Arrays of sources carry kFew entries of padding.
constexpr std::int64_t kFew = 4;

// A point and its key: cell << 32 | place in the input.
struct Keyed {
  std::uint64_t key;
  double v;
};

// The count points of v by cell, stably, into p: a radix sort over the
// bits the cells use, the values moving with their keys (a counting sort
// straight into cells, or a gather after the sort, would read and write at
// random over tables that outgrow the cache). Nothing moves when the
// points come in order already.
void ByCell(const WindowGrid& grid, const double* v, std::int64_t count, Buffer<Keyed>& p) {
  bool sorted = true;
  for (std::int64_t i = 0; i < count; ++i) {
    p[i].key = static_cast<std::uint64_t>(grid.Cell(v[i])) << 32 | static_cast<std::uint64_t>(i);
    p[i].v = v[i];
    sorted = sorted && (i == 0 || p[i - 1].key < p[i].key);
  }
  if (sorted) return;
  int bits = 0;
  while (bits < 32 && (static_cast<std::uint64_t>(grid.cells - 1) >> bits) != 0) ++bits;
  Buffer<Keyed> spare(count + kFew);  // as large as p, whose padding it may become
  if (RadixSort(p.data(), spare.data(), count, 32, bits, [](const Keyed& k) { return k.key; }) != p.data())
    p.swap(spare);
}

// Points a point out of order is moved past before its cell is taken
// for a crowded one and sorted whole.
constexpr std::int64_t kShifts = 8;

// Points of a cell sorted whole by a radix sort of their values, not by
// comparisons: a crowd of 2.3e5 tail sources in one cell had taken
// std::sort 15 ms.
constexpr std::int64_t kRadixCell = 4096;

// The n points p put in order of value, ties in order of key.
void InOrder(Keyed* p, std::int64_t n) {
  if (n < kRadixCell) {
    std::sort(p, p + n, [](const Keyed& l, const Keyed& r) { return l.v < r.v || (l.v == r.v && l.key < r.key); });
    return;
  }
  // Stable: ties keep their order, which is that of their keys.
  Buffer<Keyed> spare(n);
  const Keyed* sorted = RadixSort(p, spare.data(), n, 0, 64, [](const Keyed& k) { return OrderKey(k.v); });
  if (sorted != p) std::copy(sorted, sorted + n, p);
}

// The n targets p put in order of value but for values within a part in
// 2^21 of each other, in half the passes of a whole sort: the walk finds a
// window on from the last where the targets come in order, and searches
// for it where they do not (the results are the same in any order).
void RoughlyInOrder(Keyed* p, std::int64_t n) {
  if (n < kRadixCell) return InOrder(p, n);
  Buffer<Keyed> spare(n);
  const Keyed* sorted = RadixSort(p, spare.data(), n, 31, 33, [](const Keyed& k) { return OrderKey(k.v); });
  if (sorted != p) std::copy(sorted, sorted + n, p);
}

// p[i] below p[i - 1], points sorted by cell and those before i of each
// cell in order of value (ties by place, as the input gave them): p[i]
// is moved back among them (cells follow the values, so they are of its
// cell), or its cell sorted whole where that takes more than kShifts
// moves. For the searches of a narrowed window. Whether two of those up to
// i then tie (where p[i] was moved back, with one before it).
bool InValueOrder(Keyed* p, std::int64_t n, std::int64_t i) {
  const Keyed t = p[i];
  std::int64_t j = i;
  for (; j > 0 && t.v < p[j - 1].v && i - j < kShifts; --j) p[j] = p[j - 1];
  p[j] = t;
  if (!(j > 0 && t.v < p[j - 1].v)) return j > 0 && p[j - 1].v == t.v;
  const std::uint64_t c = t.key >> 32;
  std::int64_t a = j, e = i + 1;
  while (a > 0 && p[a - 1].key >> 32 == c) --a;
  while (e < n && p[e].key >> 32 == c) ++e;
  InOrder(p + a, e - a);
  // Those past i are asked of as the pass reaches them.
  return std::adjacent_find(p + a, p + i + 1, [](const Keyed& l, const Keyed& r) { return l.v == r.v; }) != p + i + 1;
}

// Sources in order of value between fences: a narrowed window's search
// goes over every kFence-th value first, which stay in the caches, and
// then over the few between two of them (a search over a crowd of 2e5
// sources had missed the caches at most of its steps).
constexpr std::int64_t kFence = 16;

// fence[k] = p[k kFence].v, for the n points p in order of value.
std::vector<double> Fences(const Keyed* p, std::int64_t n) {
  std::vector<double> fence;
  fence.reserve(static_cast<std::size_t>(n / kFence + 1));
  for (std::int64_t i = 0; i < n; i += kFence) fence.push_back(p[i].v);
  return fence;
}

// The first of the n values value(0), value(1), ... (in order) that is
// not before v: below it, or not above it when above. Its steps are sums
// of products, not branches: on values in the caches each branch of a
// search mispredicts half the time.
template <typename Value>
std::int64_t FirstNotBefore(std::int64_t n, Value value, double v, bool above) {
  auto before = [&](double u) { return static_cast<std::int64_t>(above ? u <= v : u < v); };
  if (n == 0) return 0;
  std::int64_t at = 0;
  for (; n > 1; n -= n / 2) at += before(value(at + n / 2)) * (n / 2);
  return at + before(value(at));
}

// The first of src[lo, hi), in order of value, whose value is not below
// v (above v, when above).
std::int64_t Find(const Keyed* src, const double* fence, std::int64_t lo, std::int64_t hi, double v, bool above) {
  // Fences k0 to k1 - 1 lie in [lo, hi); the first not before v, kf,
  // bounds the place from above, the one before it from below.
  const std::int64_t k0 = (lo + kFence - 1) / kFence, k1 = (hi + kFence - 1) / kFence;
  if (k1 - k0 >= 2) {
    const std::int64_t kf = k0 + FirstNotBefore(k1 - k0, [&](std::int64_t k) { return fence[k0 + k]; }, v, above);
    if (kf > k0) lo = (kf - 1) * kFence + 1;
    if (kf < k1) hi = kf * kFence + 1;
  }
  return lo + FirstNotBefore(hi - lo, [&](std::int64_t i) { return src[lo + i].v; }, v, above);
}

// [lo, hi), sources in order of value, cut to those within cut of v: the
// end among the kFence sources from the first, where most windows end,
// else by the fences. A source left out lies beyond cut of v exactly: a
// double below the nearest double to v - cut is below v - cut itself.
void Narrowed(const Keyed* src, const double* fence, double v, double cut, std::int64_t& lo, std::int64_t& hi) {
  const double z = v + cut;
  const std::int64_t a = Find(src, fence, lo, hi, v - cut, false), near = std::min(hi, a + kFence);
  hi = near == hi || src[near - 1].v > z
           ? a + FirstNotBefore(near - a, [&](std::int64_t i) { return src[a + i].v; }, z, true)
           : Find(src, fence, near, hi, z, true);
  lo = a;
}

// The first of src[from, hi), in order of value, not before v (not above
// it, when above), all before `from` being before it: steps of 1, 2, 4, ...
// from `from` and a search within the last one, so that a window found
// from the one of a target just below v costs a few reads.
std::int64_t FindOn(const Keyed* src, std::int64_t from, std::int64_t hi, double v, bool above) {
  auto before = [&](std::int64_t i) { return above ? src[i].v <= v : src[i].v < v; };
  std::int64_t step = 1, lo = from;
  while (lo + step <= hi && before(lo + step - 1)) lo += step, step *= 2;
  const std::int64_t end = std::min(hi, lo + step);
  return lo + FirstNotBefore(end - lo, [&](std::int64_t i) { return src[lo + i].v; }, v, above);
}

// first[c] for c in [0, cells]: the place of the first of the n sorted
// points whose cell is c or beyond (n past the last). Places fit 32 bits,
// as points are at most kMaxPoints. With by_value, the points of each cell
// a window may narrow over are put in order of value too (InValueOrder),
// and whether any window may narrow, and whether two points of those cells
// tie, are returned (equal values share a cell, and are then side by side).
struct Crowds {
  // Some three cells side by side hold more than WindowGrid::kNarrowFrom
  // sources: a window may hold more, and may narrow (on wide cells).
  bool crowded = false, ties = false;
};
template <bool by_value, typename P>
Crowds Firsts(P* p, std::int64_t n, std::int64_t cells, std::uint32_t* first) {
  // Counted, then summed: no branch that follows the points.
  std::fill(first, first + cells + 1, 0u);
  for (std::int64_t i = 0; i < n; ++i) ++first[(p[i].key >> 32) + 1];
  // In registers: summed in memory, each step would wait on a store.
  std::uint32_t at = 0;
  for (std::int64_t c = 0; c <= cells; ++c) at += first[c], first[c] = at;
  // More than kNarrowFrom sources within three cells: sorted by cell, the
  // kNarrowFrom-th after one is at most two cells on. Over the points, not
  // the cells, which are twice as many (tracked in the sum over the cells,
  // the most had been half of this function's instructions).
  constexpr std::int64_t kFrom = WindowGrid::kNarrowFrom;
  bool crowded = false;
  for (std::int64_t i = 0; i + kFrom < n; ++i) crowded |= (p[i + kFrom].key >> 32) - (p[i].key >> 32) <= 2;
  Crowds crowds;
  crowds.crowded = crowded;
  if constexpr (!by_value) {
    return crowds;
  } else {
    // No three cells hold more than kNarrowFrom sources: no window
    // narrows, and sparse points take no pass over their cells (ordering
    // every cell had cost 1e5 points over [0, 1e8] 7% of the call).
    if (!crowds.crowded) return crowds;
    // The windows of cells c - 1 to c + 1 read cells c - 2 to c + 2:
    // where those hold no more than WindowGrid::kNarrowFrom sources, none
    // narrows over cell c, and its order does not matter.
    bool& ties = crowds.ties;
    for (std::int64_t i = 1; i < n; ++i) {
      const bool before = p[i].v < p[i - 1].v;
      if (!before && p[i].v != p[i - 1].v) continue;
      const auto c = static_cast<std::int64_t>(p[i].key >> 32);
      if (first[std::min(c + 3, cells)] - first[std::max<std::int64_t>(c - 2, 0)] <= WindowGrid::kNarrowFrom)
        continue;
      ties |= before ? InValueOrder(p, n, i) : true;
    }
    return crowds;
  }
}

// The firsts of the n sorted sources p (first, over cells), and where
// windows may narrow (by_value, and some three cells crowded), their cells
// in order of value too and their fences, which are then returned (else
// none: no window narrows), whether two of them tie in *ties, and
// whether a window may hold more than WindowGrid::kNarrowFrom before
// narrowing in *crowded (when not null).
std::vector<double> SourceFirsts(Keyed* p, std::int64_t n, std::int64_t cells, std::uint32_t* first, bool by_value,
                                 bool* ties, bool* crowded = nullptr) {
  *ties = false;
  const Crowds crowds = by_value ? Firsts<true>(p, n, cells, first) : Firsts<false>(p, n, cells, first);
  if (crowded) *crowded = crowds.crowded;
  *ties = crowds.ties;
  return by_value && crowds.crowded ? Fences(p, n) : std::vector<double>();
}

// Window::run for the n sources p, in order of value within each cell,
// some of which tie.
std::vector<std::uint32_t> Runs(const Keyed* p, std::int64_t n) {
  std::vector<std::uint32_t> run(static_cast<std::size_t>(n));
  for (std::int64_t i = n; i-- > 0;)
    run[i] = i + 1 < n && p[i + 1].v == p[i].v ? run[i + 1] : static_cast<std::uint32_t>(i + 1);
  return run;
}

// Window::rq for the weights qs of the runs run, each rounded once.
void RunWeights(const std::uint32_t* run, const double* qs, std::int64_t n, int W, double* rq) {
  for (std::int64_t i = 0; i < n;) {
    for (int r = 0; r < W; ++r) {
      Sum2 s;
      for (std::int64_t k = i; k < run[i]; ++k) s.Add(qs[k * W + r]);
      rq[i * W + r] = s.Value();
    }
    i = run[i];
  }
}

// The sources a target of cell c reads before any narrowing, [*lo, *hi):
// those of cells c - 1 to c + 1, from their firsts.
void CellsAround(const std::uint32_t* first, const WindowGrid& grid, std::int64_t c, std::int64_t* lo,
                 std::int64_t* hi) {
  *lo = first[c > 0 ? c - 1 : 0], *hi = first[std::min(c + 2, grid.cells)];
}

// Whether the windows of targets of cell c narrow (WindowGrid::Narrow).
bool NarrowsAt(const std::uint32_t* first, const WindowGrid& grid, std::int64_t c) {
  std::int64_t lo, hi;
  CellsAround(first, grid, c, &lo, &hi);
  return grid.Narrow(hi - lo);
}

// The targets t (M of them, sorted by cell) of cells whose windows narrow
// over the sources' firsts put in order of value (roughly): each window is then
// found on from the one before (FindOn), not searched for anew (1e6
// lognormal points, sigma 12: searches a third of the call).
void CrowdedInOrder(Keyed* t, std::int64_t M, const std::uint32_t* first, const WindowGrid& grid) {
  for (std::int64_t a = 0; a < M;) {
    const auto c = static_cast<std::int64_t>(t[a].key >> 32);
    std::int64_t e = a + 1;
    while (e < M && static_cast<std::int64_t>(t[e].key >> 32) == c) ++e;
    if (NarrowsAt(first, grid, c)) RoughlyInOrder(t + a, e - a);
    a = e;
  }
}

// The walk's order of the M targets ys walked in their own order, with
// those of cells whose windows narrow in order of value among the places
// they take (CrowdedInOrder); none (empty) where there are none.
std::vector<std::uint32_t> CrowdedOrder(const double* ys, std::int64_t M, const std::uint32_t* first,
                                        const WindowGrid& grid) {
  std::vector<std::uint32_t> at;
  for (std::int64_t t = 0; t < M; ++t) {
    const std::int64_t c = grid.Cell(ys[t]);
    if (NarrowsAt(first, grid, c)) at.push_back(static_cast<std::uint32_t>(t));
  }
  if (at.empty()) return {};
  Buffer<Keyed> crowd(at.size());
  for (std::size_t i = 0; i < at.size(); ++i) crowd[i] = Keyed{at[i], ys[at[i]]};
  RoughlyInOrder(crowd.data(), static_cast<std::int64_t>(at.size()));
  std::vector<std::uint32_t> order(static_cast<std::size_t>(M));
  for (std::int64_t t = 0; t < M; ++t) order[t] = static_cast<std::uint32_t>(t);
  for (std::size_t i = 0; i < at.size(); ++i) order[at[i]] = static_cast<std::uint32_t>(crowd[i].key);
  return order;
}

// R[i W + r]: the weights qs of row r from place i on (of n), each rounded
// once. A row at a time, so that the running sum stays in registers.
void Tails(const double* qs, std::int64_t n, int W, double* R) {
  for (int r = 0; r < W; ++r) {
    Sum2 tail;
    R[n * W + r] = 0;
    for (std::int64_t i = n; i-- > 0;) tail.Add(qs[i * W + r]), R[i * W + r] = tail.Value();
  }
}

// Zero points past the n sources (and their weights, when qs is not
// null), for the walk's copies.
void Pad(Keyed* p, std::int64_t n, double* qs = nullptr, int W = 1) {
  for (std::int64_t i = n; i < n + kFew; ++i) p[i] = Keyed{~std::uint64_t{0}, 0.0};
  if (qs) std::fill(qs + n * W, qs + (n + kFew) * W, 0.0);
}

// What the targets of the windowed sum read: the sources by cell (and the
// targets, or their own order), the sources' weights in that order and the
// weights from each place on (R), W per place.
struct Window {
  const kernels::Table& kt;
  std::int64_t N;
  int W;
  const Keyed *src, *tgt;
  // Firsts of the sources, over the grid's cells.
  const std::uint32_t* first;
  // Fences of the sources (SourceFirsts), when those of each cell are in
  // order of value and windows may narrow; else null.
  const double* fence;
  // Where sources tie (their values equal), run[i] is the end of the run
  // of those tied with source i from i on, and rq[i W + r] the sum of
  // their weights: a narrowed window takes each run as one source. Else
  // both null.
  const std::uint32_t* run;
  const double* rq;
  const WindowGrid& grid;
  // Targets walked in their own order, when not null (tgt is then not
  // read): target t is ys[t], its cell found as it is walked, its results
  // at place places[t] of E and G (t when places is null).
  const double* ys;
  const std::uint32_t* places;
  // The targets of cells whose windows narrow come in order of value
  // (CrowdedInOrder): each window is found on from the last (FindOn).
  bool ordered;
  // The sums added to what E and G hold, not written over it.
  bool add;
  const double *qs, *R;
  double *E, *G;
  Stop* stop;
  // Pairs the walk may still take before it gives up, when not null.
  std::atomic<std::int64_t>* budget;
  // The mixed sum's groups of heavy cells, whose sources are not among
  // src: each counts twice at the targets left of its reach, HR[g W + r]
  // the weights of groups g on (W zeros at groups).
  const MixedGroup* groups;
  std::size_t group_count;
  const double* HR;
};

// The groups right of the reach of a target of cell c, for targets in
// order of cell: the first group whose reach ends at c or beyond, or the
// one after it when c is in its reach.
struct RightGroups {
  const Window& w;
  std::size_t g = 0;
  std::size_t Of(std::uint64_t c) {
    while (g < w.group_count && static_cast<std::uint64_t>(w.groups[g].tb) < c) ++g;
    return g < w.group_count && static_cast<std::uint64_t>(w.groups[g].ta) <= c ? g + 1 : g;
  }
};

// Thrown by the walk when its pairs outrun the budget.
struct OverBudget {};

// Targets [b, e) of the window's order. Each takes erfc exactly for the
// sources of its cell and of the two beside it, every one within one cell
// width, at least cut, of it (of those, on wide cells, only the ones
// within cut: WindowGrid::Narrow); the sources further right count as 2,
// further left as 0. The pairs of a run of targets go through the kernel
// together, a block at a time; a target with more pairs than a block holds
// is summed on its own, as in the direct sum. kW: the rows, when known
// here (else 0); kOwn: whether the targets are walked in their own order
// (w.ys). Both known here, and whether there are groups read once: tested
// at every target, they had been a fifth of its instructions.
template <int kW, bool kOwn>
void Walk(const Window& w, int worker, std::int64_t b, std::int64_t e) {
  const int W = kW > 0 ? kW : w.W;
  const bool gauss = w.G != nullptr, erfc = w.E != nullptr;  // E or G may be null
  const WindowGrid grid = w.grid;  // a copy: no store of a result makes it read again
  Rows rows(W, gauss);
  // Room for the last target's kFew copies past a full block.
  std::vector<double> d(kBlock + kFew), f(kBlock + kFew), g(gauss ? kBlock + kFew : 0), acc_e(W), acc_g(W), xs;
  std::vector<Sum2> se(W), sg(W);
  // A target's window [from, to), or ~from when it takes runs of tied
  // sources, count[] of them: no window of a few sources costs a test.
  std::vector<std::int64_t> from(kBlock), to(kBlock), count(kBlock);
  // The weights of a block's runs of tied sources, and of a target's alone.
  std::vector<double> qb(w.run ? kBlock * W : 0), qa;
  RightGroups right{w};
  const bool grouped = w.group_count > 0;
  // Target t's cell, value and place, from either form of the targets.
  auto cell = [&](std::int64_t t) {
    if constexpr (kOwn) return static_cast<std::uint64_t>(grid.Cell(w.ys[t]));
    else return w.tgt[t].key >> 32;
  };
  auto value = [&](std::int64_t t) {
    if constexpr (kOwn) return w.ys[t];
    else return w.tgt[t].v;
  };
  auto place = [&](std::int64_t t) {
    if constexpr (kOwn) return w.places ? static_cast<std::int64_t>(w.places[t]) : t;
    else return static_cast<std::int64_t>(w.tgt[t].key & kPlace);
  };
  // The weights of the groups right of target t's reach, W of them.
  auto groups_right = [&](std::int64_t t) { return grouped ? w.HR + right.Of(cell(t)) * W : w.HR; };
  // Each result written, or added to what was there.
  auto put = [&](double* to, double v) { *to = w.add ? *to + v : v; };
  std::int64_t lo = 0, hi = 0, n = 0;
  bool runs = false;
  // The last narrowed window, [a, z) of [lo, hi), for a target at v: one
  // of the same cells above it starts and ends there or further on.
  struct Last {
    std::int64_t lo = -1, hi = -1, a = 0, z = 0;
    double v = 0;
  } last;
  for (std::int64_t t0 = b; t0 < e;) {
    CheckStop(w.stop, worker);
    // Targets [t0, t1) and their pairs, which fill at most one block: the
    // sources of cells [c - 1, c + 1].
    std::int64_t t1 = t0, filled = 0;
    for (; t1 < e && t1 - t0 < kBlock; ++t1) {
      const auto c = static_cast<std::int64_t>(cell(t1));
      const double v = value(t1);
      CellsAround(w.first, grid, c, &lo, &hi);
      runs = false;
      if (w.fence && grid.Narrow(hi - lo)) {
        if (w.ordered && lo == last.lo && hi == last.hi && v >= last.v) {
          const std::int64_t a = FindOn(w.src, last.a, hi, v - grid.cut, false);
          last.z = FindOn(w.src, std::max(a, last.z), hi, v + grid.cut, true), last.a = a, last.v = v;
        } else {
          last.lo = lo, last.hi = hi, last.v = v;
          Narrowed(w.src, w.fence, v, grid.cut, lo, hi);
          last.a = lo, last.z = hi;
        }
        lo = last.a, hi = last.z;
        // Ties far from 0, where no other value lies within cut, had
        // summed every tied pair: 1e4 sources and targets at 1e300, 1e8.
        runs = w.run && hi - lo > kFew;
      }
      n = hi - lo;
      if (runs) {
        n = 0;
        for (std::int64_t i = lo; i < hi; i = w.run[i]) ++n;
      }
      if (filled + n > kBlock) break;
      from[t1 - t0] = runs ? ~lo : lo, to[t1 - t0] = hi;
      if (runs) count[t1 - t0] = n;
      // The results' lines asked for now, a block of targets before they
      // are written: targets by cell write them at random.
      const std::int64_t j = place(t1);
      if (w.E) Prefetch<true>(w.E + j * W);
      if (w.G) Prefetch<true>(w.G + j * W);
      if (runs)
        for (std::int64_t i = lo, k = filled; i < hi; i = w.run[i], ++k) {
          d[k] = w.src[i].v - v;
          for (int r = 0; r < W; ++r) qb[k * W + r] = w.rq[i * W + r];
        }
      else if (n <= kFew)
        for (std::int64_t i = 0; i < kFew; ++i) d[filled + i] = w.src[lo + i].v - v;
      else
        for (std::int64_t i = 0; i < n; ++i) d[filled + i] = w.src[lo + i].v - v;
      filled += n;
    }
    // Counted as the walk goes: giving up costs no pass of its own.
    if (w.budget && w.budget->fetch_sub(t1 == t0 ? n : filled, std::memory_order_relaxed) < 0)
      throw OverBudget();
    if (t1 == t0) {
      // One target alone has more pairs than a block.
      const std::int64_t j = place(t0);
      xs.resize(n);
      const double* q = w.qs + lo * W;
      if (runs) {
        qa.resize(n * W);
        for (std::int64_t i = lo, k = 0; i < hi; i = w.run[i], ++k) {
          xs[k] = w.src[i].v;
          for (int r = 0; r < W; ++r) qa[k * W + r] = w.rq[i * W + r];
        }
        q = qa.data();
      } else {
        for (std::int64_t i = lo; i < hi; ++i) xs[i - lo] = w.src[i].v;
      }
      const double* hr = groups_right(t0);
      for (int r = 0; r < W; ++r) {
        acc_e[r] = 2 * w.R[hi * W + r] + 2 * hr[r];
        if (w.add && gauss) acc_g[r] = w.G[j * W + r];
      }
      // Added to E through the base of its sum; G after it.
      if (w.add && erfc)
        for (int r = 0; r < W; ++r) acc_e[r] += w.E[j * W + r];
      rows.Sum(w.kt, value(t0), 0, n, xs.data(), q, acc_e.data(),
               erfc ? w.E + j * W : nullptr, gauss ? w.G + j * W : nullptr);
      if (w.add && gauss)
        for (int r = 0; r < W; ++r) w.G[j * W + r] += acc_g[r];
      ++t0;
      continue;
    }
    // erfc(0 - (x - y)) = erfc(y - x): the difference is negated exactly.
    if (filled > 0) w.kt.pairs(filled, 0.0, d.data(), erfc ? f.data() : nullptr, gauss ? g.data() : nullptr);
    for (std::int64_t t = t0, k = 0; t < t1; ++t) {
      const std::int64_t j = place(t);
      std::int64_t a = from[t - t0];
      const std::int64_t z = to[t - t0];
      const double* hr = groups_right(t);
      // A window of runs holds more than kFew sources: z - ~lo is above kFew too.
      if (kW == 1 && z - a <= kFew) {
        // The padded copies' terms are dropped by a select, not a branch.
        double se = 0, sg = 0;
        for (std::int64_t i = 0; i < kFew; ++i) {
          if (erfc) se += i < z - a ? w.qs[a + i] * f[k + i] : 0.0;
          if (gauss) sg += i < z - a ? w.qs[a + i] * g[k + i] : 0.0;
        }
        k += z - a;
        if (erfc) put(&w.E[j], 2 * w.R[z] + 2 * hr[0] + se);
        if (gauss) put(&w.G[j], sg);
        continue;
      }
      const bool tied = a < 0;
      if (tied) a = ~a;
      const std::int64_t m = tied ? count[t - t0] : z - a;
      const double* q = tied ? &qb[k * W] : &w.qs[a * W];
      if (kW == 1 && m <= kRun) {
        double se = 0, sg = 0;
        for (std::int64_t i = 0; i < m; ++i, ++k) {
          if (erfc) se += q[i] * f[k];
          if (gauss) sg += q[i] * g[k];
        }
        if (erfc) put(&w.E[j], 2 * w.R[z] + 2 * hr[0] + se);
        if (gauss) put(&w.G[j], sg);
        continue;
      }
      // More pairs than a run: carried compensated, as in the direct sum.
      for (int r = 0; r < W; ++r) se[r] = Sum2(), sg[r] = Sum2(), se[r].Add(2 * w.R[z * W + r]), se[r].Add(2 * hr[r]);
      if (erfc) Dot(m, &f[k], q, W, acc_e.data(), se.data());
      if (gauss) Dot(m, &g[k], q, W, acc_g.data(), sg.data());
      k += m;
      for (int r = 0; r < W; ++r) {
        if (erfc) put(&w.E[j * W + r], se[r].Value());
        if (gauss) put(&w.G[j * W + r], sg[r].Value());
      }
    }
    t0 = t1;
  }
}

// Walk for one row of weights where no window narrows (no fences: no
// three cells hold more than WindowGrid::kNarrowFrom sources) and there
// are no groups: every window then holds at most that many sources, whose
// terms are summed plainly, and none of the general walk's cases arise
// (sparse points spent 130 instructions a target in it, most on tests of
// those cases).
template <bool kOwn>
void WalkFew(const Window& w, int worker, std::int64_t b, std::int64_t e) {
  constexpr std::int64_t kMost = WindowGrid::kNarrowFrom;
  const bool gauss = w.G != nullptr, erfc = w.E != nullptr;
  const WindowGrid grid = w.grid;  // a copy: no store of a result makes it read again
  // A block's differences: targets are taken while fewer than kBlock are
  // filled, each adding at most kMost (or kFew copies).
  std::vector<double> d(kBlock + kMost + kFew), f(kBlock + kMost + kFew), g(gauss ? kBlock + kMost + kFew : 0);
  std::vector<std::int64_t> from(kBlock), to(kBlock), at(kBlock);
  auto put = [&](double* to, double v) { *to = w.add ? *to + v : v; };
  for (std::int64_t t0 = b; t0 < e;) {
    CheckStop(w.stop, worker);
    std::int64_t t1 = t0, filled = 0;
    for (const std::int64_t end = std::min(e, t0 + kBlock); t1 < end && filled < kBlock; ++t1) {
      std::int64_t c, j, lo, hi;
      double v;
      if constexpr (kOwn) {
        v = w.ys[t1], c = grid.Cell(v), j = w.places ? static_cast<std::int64_t>(w.places[t1]) : t1;
      } else {
        v = w.tgt[t1].v, c = static_cast<std::int64_t>(w.tgt[t1].key >> 32);
        j = static_cast<std::int64_t>(w.tgt[t1].key & kPlace);
      }
      CellsAround(w.first, grid, c, &lo, &hi);
      const std::int64_t k = t1 - t0, n = hi - lo;
      from[k] = lo, to[k] = hi, at[k] = j;
      // Asked for a block of targets before they are written.
      if (erfc) Prefetch<true>(w.E + j);
      if (gauss) Prefetch<true>(w.G + j);
      // kFew copies whatever the count, in a loop of fixed length.
      for (std::int64_t i = 0; i < kFew; ++i) d[filled + i] = w.src[lo + i].v - v;
      for (std::int64_t i = kFew; i < n; ++i) d[filled + i] = w.src[lo + i].v - v;
      filled += n;
    }
    if (w.budget && w.budget->fetch_sub(filled, std::memory_order_relaxed) < 0) throw OverBudget();
    // erfc(0 - (x - y)) = erfc(y - x): the difference is negated exactly.
    if (filled > 0) w.kt.pairs(filled, 0.0, d.data(), erfc ? f.data() : nullptr, gauss ? g.data() : nullptr);
    for (std::int64_t t = t0, k = 0; t < t1; ++t) {
      const std::int64_t a = from[t - t0], z = to[t - t0], n = z - a, j = at[t - t0];
      // The padded copies' terms are dropped by a select, not a branch.
      double se = 0, sg = 0;
      for (std::int64_t i = 0; i < kFew; ++i) {
        if (erfc) se += i < n ? w.qs[a + i] * f[k + i] : 0.0;
        if (gauss) sg += i < n ? w.qs[a + i] * g[k + i] : 0.0;
      }
      for (std::int64_t i = kFew; i < n; ++i) {
        if (erfc) se += w.qs[a + i] * f[k + i];
        if (gauss) sg += w.qs[a + i] * g[k + i];
      }
      k += n;
      if (erfc) put(&w.E[j], 2 * w.R[z] + se);
      if (gauss) put(&w.G[j], sg);
    }
    t0 = t1;
  }
}

}  // namespace

struct WindowedPoints::Sorted {
  WindowGrid grid;
  Buffer<Keyed> src, tgt;
  Buffer<std::uint32_t> first;
  bool in_place;  // targets walked in their own order: tgt not made
  std::vector<double> fence;  // the sources' fences, where windows may narrow
  std::vector<std::uint32_t> run;  // Window::run, where windows may narrow and sources tie
  std::vector<std::uint32_t> order;  // of targets walked in their own order (CrowdedOrder), or none
  bool crowded = true;  // a window may hold more than WindowGrid::kNarrowFrom sources
  Sorted(const WindowGrid& g, std::int64_t N, std::int64_t M, bool sort_targets)
      : grid(g), src(N + kFew), tgt(sort_targets ? M : 0), first(static_cast<std::size_t>(g.cells) + 1),
        in_place(!sort_targets) {}
};

WindowedPoints::WindowedPoints(const Problem& pb, double cut, int threads, bool sort_targets, double grid_points,
                               bool narrows) {
  double lo = pb.lo, hi = pb.hi;
  if (!(lo <= hi)) {
    lo = INFINITY, hi = -INFINITY;
    Bounds(pb.x, pb.N, &lo, &hi, threads);
    Bounds(pb.y, pb.M, &lo, &hi, threads);
  }
  // Sources by cell, with a table of each cell's first one; the targets
  // too, unless they are walked in their own order.
  const double points = grid_points > 0 ? grid_points : static_cast<double>(pb.N + pb.M);
  const WindowGrid grid(lo, hi, cut, points);
  sorted_.reset(new Sorted(grid, pb.N, pb.M, sort_targets));
  ByCell(grid, pb.x, pb.N, sorted_->src);
  if (sort_targets) ByCell(grid, pb.y, pb.M, sorted_->tgt);
  Pad(sorted_->src.data(), pb.N);
  bool ties = false;
  sorted_->fence =
      SourceFirsts(sorted_->src.data(), pb.N, grid.cells, sorted_->first.data(), narrows && grid.Wide(), &ties,
                   &sorted_->crowded);
  if (ties) sorted_->run = Runs(sorted_->src.data(), pb.N);
  if (!sorted_->fence.empty()) {
    if (sort_targets) CrowdedInOrder(sorted_->tgt.data(), pb.M, sorted_->first.data(), grid);
    else sorted_->order = CrowdedOrder(pb.y, pb.M, sorted_->first.data(), grid);
  }
}

WindowedPoints::~WindowedPoints() = default;

void ByCell(const WindowGrid& grid, const double* v, const std::uint32_t* j, std::int64_t count, double* vs,
            std::uint32_t* js) {
  Buffer<Keyed> p(count + kFew);
  ByCell(grid, v, count, p);
  for (std::int64_t i = 0; i < count; ++i) vs[i] = p[i].v, js[i] = j[p[i].key & kPlace];
}

bool WindowedPoints::Sum(const Problem& pb, double* E, double* G, const PairOptions& options,
                         double most_pairs) const {
  const int W = pb.W;
  const std::int64_t N = pb.N, M = pb.M;
  const Keyed* src = sorted_->src.data();
  // The sources' weights gathered in their order, in a loop whose reads do
  // not wait on each other.
  Buffer<double> qs((N + kFew) * W), R((N + 1) * W);
  for (std::int64_t i = 0; i < N; ++i) {
    if (i + kGatherAhead < N) Prefetch(pb.q + (src[i + kGatherAhead].key & kPlace) * W);
    const double* q = pb.q + (src[i].key & kPlace) * W;
    for (int r = 0; r < W; ++r) qs[i * W + r] = q[r];
  }
  std::fill(qs.data() + N * W, qs.data() + (N + kFew) * W, 0.0);
  Tails(qs.data(), N, W, R.data());
  const std::uint32_t* run = sorted_->run.empty() ? nullptr : sorted_->run.data();
  Buffer<double> rq(run ? N * W : 0);
  if (run) RunWeights(run, qs.data(), N, W, rq.data());
  // Targets in their own order walked in the order made for them.
  const double* ys = sorted_->in_place ? pb.y : nullptr;
  const std::uint32_t* places = sorted_->in_place ? options.places : nullptr;
  const std::vector<std::uint32_t>& order = sorted_->order;
  Buffer<double> ys_in(order.size());
  Buffer<std::uint32_t> places_in(order.size());
  if (!order.empty()) {
    for (std::int64_t k = 0; k < M; ++k)
      ys_in[k] = ys[order[k]], places_in[k] = places ? places[order[k]] : order[k];
    ys = ys_in.data(), places = places_in.data();
  }
  std::atomic<std::int64_t> budget(most_pairs < 9e18 ? static_cast<std::int64_t>(most_pairs) : 0);
  const std::vector<double> none(W, 0.0);
  const Window w{TableOf(options), N, W, src, sorted_->tgt.data(), sorted_->first.data(),
                 sorted_->fence.empty() ? nullptr : sorted_->fence.data(), run, run ? rq.data() : nullptr,
                 sorted_->grid,
                 ys, places, !sorted_->fence.empty(), options.add,
                 qs.data(), R.data(), E, G, options.stop,
                 most_pairs < 9e18 ? &budget : nullptr, nullptr, 0, none.data()};
  try {
    // No window holds more sources than one may narrow from: none narrows.
    const bool few = W == 1 && !sorted_->crowded;
    ForPieces(options.threads, M, pairs::WalkGrain(), [&](int worker, std::int64_t b, std::int64_t e) {
      if (few) {
        if (ys) WalkFew<true>(w, worker, b, e);
        else WalkFew<false>(w, worker, b, e);
      } else if (ys) {
        if (W == 1) Walk<1, true>(w, worker, b, e);
        else Walk<0, true>(w, worker, b, e);
      } else {
        if (W == 1) Walk<1, false>(w, worker, b, e);
        else Walk<0, false>(w, worker, b, e);
      }
    });
  } catch (const OverBudget&) {
    return false;  // what was written is written again by whoever takes over
  }
  return true;
}

void WindowedPoints::Mixed(const Series& s, const Problem& pb, double* E, double* G,
                           const PairOptions& options) const {
  const int W = pb.W;
  const std::int64_t N = pb.N, M = pb.M;
  const bool gauss = G != nullptr;
  const WindowGrid& grid = sorted_->grid;
  const Keyed* src = sorted_->src.data();
  const Keyed* tgt = sorted_->tgt.data();
  auto cell = [](const Keyed& k) { return static_cast<std::int64_t>(k.key >> 32); };
  const MixedCosts mc(s, pb.W, gauss, grid.width);

  // Cells heavy for their sources, in groups: a pass over the sorted
  // sources with the targets of the cells beside each.
  std::vector<MixedGroup> groups;
  {
    // A cell's sources and the targets of cells [c - 1, c + 1] from the
    // firsts of each, with no loop that follows the points.
    const std::uint32_t* sf = sorted_->first.data();
    Buffer<std::uint32_t> tf(static_cast<std::size_t>(grid.cells) + 1);
    Firsts<false>(tgt, M, grid.cells, tf.data());
    for (std::int64_t i = 0; i < N;) {
      const std::int64_t c = cell(src[i]), e = sf[c + 1];
      const std::int64_t a = tf[c > 0 ? c - 1 : 0], b = tf[std::min(c + 2, grid.cells)];
      if (mc.Heavy(static_cast<double>(e - i), static_cast<double>(b - a))) {
        if (!groups.empty() && c - groups.back().cb <= 2 * mc.reach + 1) groups.back().cb = c;
        else groups.push_back({c, c, 0, 0});
      }
      i = e;
    }
    for (MixedGroup& g : groups)
      g.ta = std::max<std::int64_t>(0, g.ca - mc.reach), g.tb = std::min(grid.cells - 1, g.cb + mc.reach);
  }
  const std::size_t count = groups.size();

  // The light sources (and their weights) in order; each group's sources
  // and targets are runs of the sorted ones.
  std::vector<std::int64_t> s_at(count), s_end(count), t_at(count), t_end(count);
  Buffer<Keyed> light(N + kFew);
  Buffer<double> qs((N + kFew) * W);
  std::int64_t NL = 0;
  {
    std::size_t g = 0;
    for (std::int64_t i = 0; i < N; ++i) {
      const std::int64_t c = cell(src[i]);
      while (g < count && groups[g].cb < c) ++g;
      if (g < count && c >= groups[g].ca) continue;
      light[NL++] = src[i];
    }
    // Each group's points in the sorted order: [at, end) of those whose
    // cell lies in [lo, hi].
    auto ranges = [&](const Keyed* p, std::int64_t n, std::int64_t MixedGroup::*lo, std::int64_t MixedGroup::*hi,
                      std::vector<std::int64_t>& at, std::vector<std::int64_t>& end) {
      std::int64_t i = 0;
      for (std::size_t h = 0; h < count; ++h) {
        while (i < n && cell(p[i]) < groups[h].*lo) ++i;
        at[h] = i;
        while (i < n && cell(p[i]) <= groups[h].*hi) ++i;
        end[h] = i;
      }
    };
    ranges(src, N, &MixedGroup::ca, &MixedGroup::cb, s_at, s_end);
    ranges(tgt, M, &MixedGroup::ta, &MixedGroup::tb, t_at, t_end);
  }
  // The sums of each group's weights, compensated, and those from each
  // group on; R over the light sources, as the windowed sum has it.
  std::vector<double> HR((count + 1) * W, 0.0);
  for (int r = 0; r < W; ++r) {
    Sum2 tail;  // a row at a time, in registers
    for (std::size_t g = count; g-- > 0;) {
      for (std::int64_t i = s_at[g]; i < s_end[g]; ++i) tail.Add(pb.q[(src[i].key & kPlace) * W + r]);
      HR[g * W + r] = tail.Value();
    }
  }
  Buffer<std::uint32_t> first(static_cast<std::size_t>(grid.cells) + 1);
  // Its light sources alone in order of value where windows may narrow
  // (then their weights): the crowded cells the groups take need no order
  // (a sort of one cell of 5e4 sources had cost 1e5 points over [0, 1e8]
  // 4 ms of 7).
  bool ties = false;  // its light sources' ties are not taken as one: crowds of them are heavy
  const std::vector<double> fence = SourceFirsts(light.data(), NL, grid.cells, first.data(), grid.Wide(), &ties);
  for (std::int64_t i = 0; i < NL; ++i) {
    const double* q = pb.q + (light[i].key & kPlace) * W;
    for (int r = 0; r < W; ++r) qs[i * W + r] = q[r];
  }
  Pad(light.data(), NL, qs.data(), W);
  Buffer<double> R((NL + 1) * W);
  Tails(qs.data(), NL, W, R.data());
  const Window w{TableOf(options), NL, W, light.data(), tgt, first.data(), fence.empty() ? nullptr : fence.data(),
                 nullptr, nullptr, grid, nullptr, nullptr, false, false, qs.data(), R.data(), E, G, options.stop, nullptr, groups.data(),
                 count, HR.data()};
  ForPieces(options.threads, M, pairs::WalkGrain(), [&](int worker, std::int64_t b, std::int64_t e) {
    if (W == 1) Walk<1, false>(w, worker, b, e);
    else Walk<0, false>(w, worker, b, e);
  });

  // Each group by the series at the targets in its reach, added in.
  for (std::size_t g = 0; g < count; ++g) {
    const std::int64_t n = s_end[g] - s_at[g], m = t_end[g] - t_at[g];
    if (m == 0 || n == 0) continue;
    Buffer<double> x(n), q(n * W), y(m), Eg(E ? m * W : 1), Gg(gauss ? m * W : 1);
    for (std::int64_t i = 0; i < n; ++i) {
      const Keyed& k = src[s_at[g] + i];
      x[i] = k.v;
      const double* qi = pb.q + (k.key & kPlace) * W;
      for (int r = 0; r < W; ++r) q[i * W + r] = qi[r];
    }
    for (std::int64_t j = 0; j < m; ++j) y[j] = tgt[t_at[g] + j].v;
    Problem p;
    p.N = n, p.M = m, p.W = W, p.q = q.data(), p.x = x.data(), p.y = y.data();
    EngineOptions eo;
    eo.threads = options.threads, eo.kernels = options.kernels, eo.stop = options.stop;
    EngineSum(s, p, E ? Eg.data() : nullptr, gauss ? Gg.data() : nullptr, eo);
    for (std::int64_t j = 0; j < m; ++j) {
      const std::size_t at = tgt[t_at[g] + j].key & kPlace;
      for (int r = 0; r < W; ++r) {
        if (E) E[at * W + r] += Eg[j * W + r];
        if (gauss) G[at * W + r] += Gg[j * W + r];
      }
    }
  }
}

void MixedSum(const Series& s, double cut, const Problem& pb, double* E, double* G, const PairOptions& options) {
  WindowedPoints(pb, cut, options.threads, true, 0, false).Mixed(s, pb, E, G, options);
}

bool WindowedSum(const Problem& pb, double cut, double* E, double* G, const PairOptions& options,
                 double most_pairs) {
  return WindowedPoints(pb, cut, options.threads, options.sort_targets, options.grid_points)
      .Sum(pb, E, G, options, most_pairs);
}

double WindowCut(double b, bool gauss, bool erfc) {
  const double g = std::sqrt(-std::log(std::min(b, 0.5)));
  double cut = erfc || !gauss ? InverseErfc(std::min(b, 0.5)) : g;
  if (gauss) cut = std::max(cut, g);
  return cut;
}

}  // namespace erfcsum
