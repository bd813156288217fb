#pragma once

#include <vector>

#include <erfcsum/erfcsum.hpp>

#include "choice/parameters.h"
#include "exec/problem.h"
#include "exec/series.h"
#include "kernels/kernels.h"

// Which method sums a call fastest: the direct sum, the windowed sum or
// the series, from a model of each one's time. The choice is a function of
// a summary of the points and of the costs of the kernels that will run:
// it reads no point itself, and allocates nothing.
namespace erfcsum {

// A bulk of the points, as foreseen from a sample: the sources within
// [lo, hi], the targets within cut of it, and the windowed sum's pairs of
// the other sources (the tails) at all targets.
struct BulkCount {
  double lo = 0, hi = 0;
  double sources = 0, targets = 0;
  double tail_pairs = 0;
  // Tails foreseen more than kTailsApart pairs a point are summed by a
  // call of their own, which may take a bulk of its own apart: no costlier
  // than the windowed sum over them, often far cheaper.
  static constexpr double kTailsApart = 64;
  bool Heavy(double points) const { return tail_pairs > kTailsApart * points; }
};

struct Choice {
  Method method = Method::kSeries;
  Series series;         // valid when series_ok
  bool series_ok = false;
  EngineOptions::Drive drive = EngineOptions::kDense;  // the series' drive (DriveFor)
  int rows = 1;          // the rows of weights it was chosen for
  double cut = 0;        // of the windowed sum
  double pairs = 0;      // the windowed sum's pairs, as foreseen (0: not counted)
  Series mixed;          // the mixed sum's series, valid when mixed_ok
  bool mixed_ok = false;
  // The mixed sum as a bulk apart (the series on the bulk, the windowed
  // sum for the tails; api/call.cpp), when bulk_ok: then method is kMixed.
  BulkCount bulk;
  Series bulk_series;
  bool bulk_ok = false;
  // The targets beyond the bulk walked by cell, not in their own order:
  // the tails' tables outgrow a core's caches, and read at random miss.
  bool bulk_sort = false;
  // The tails' pairs past which another method would have cost less than
  // the bulk apart: more than foreseen, up to these, the bulk apart goes
  // on.
  double bulk_most_pairs = 0;
  double seconds[5] = {0, 0, 0, 0, 0};  // predicted, by Method; 0 when not costed
  // Error bound per unit of sum(abs(q)), rounding included, by Method.
  double bound[5] = {0, 0, 0, 0, 0};
};

// What the mixed sum would take (exec/mixed.h), as foreseen: the pairs of
// its light sources, the points of its groups (a target once for the group
// in whose reach it is), the groups, and the widest reach of one.
struct MixedCount {
  double light_pairs = 0;
  double heavy_sources = 0, heavy_targets = 0;
  double groups = 0;
  double extent = 0;
};

// What the series' sparse drive's rounding adds to the series' own
// (SeriesRounding), per unit of sum(abs(q)): the exact near pairs of its
// light intervals (kExactRounding: 64 u) and the plain differences of its
// compensated weight sums (a few u more).
constexpr double kSparseRounding = 72 * 0x1p-53;

struct ChoiceInput {
  double tol = 1e-10;
  bool gauss = false;
  bool erfc = true;  // false with gauss: G alone
  int threads = 1;
  Method forced = Method::kAuto;
  bool bulk = false;  // a bulk apart may be costed (a one-shot call can run it)
};

// What the choice may know of the points: their numbers and extremes, and
// counts that take a pass over (a sample of) them, which it asks for only
// where they could change the choice.
class Summary {
 public:
  double N = 0, M = 0, W = 1;
  double lo = 0, hi = 0;  // of all points
  virtual ~Summary() = default;
  // The pairs the windowed sum takes with cells at least cut wide.
  virtual double WindowPairs(double cut) const = 0;
  // The intervals of s's grid that hold sources (or targets).
  virtual double Occupied(const Series& s, bool sources) const = 0;
  // The dense drive's table blocks for these points (see Series::tables).
  virtual double DenseWork(const Series& s) const = 0;
  // What the mixed sum would take with this series and cut; by default,
  // not known (and the mixed sum not costed).
  virtual MixedCount Mixed(const Series& s, double cut, bool gauss) const;
  // Bulks that may be worth summing apart, from the shortest ranges that
  // hold shares of a sample of the points; by default none.
  virtual std::vector<BulkCount> Bulks(double cut) const;
};

// A summary of a problem's points (pb.lo and pb.hi known): counted in
// place, or from at most 4096 points evenly taken when there are more.
class PointsSummary : public Summary {
 public:
  explicit PointsSummary(const Problem& pb);
  double WindowPairs(double cut) const override;
  double Occupied(const Series& s, bool sources) const override;
  double DenseWork(const Series& s) const override;
  MixedCount Mixed(const Series& s, double cut, bool gauss) const override;
  std::vector<BulkCount> Bulks(double cut) const override;

 private:
  // The intervals of s's grid that hold targets (0) or sources (1), one
  // mark an interval between the extremes: kept for the last width asked,
  // since the dense work and the occupied counts read the same marks.
  const std::vector<char>& Marked(const Series& s, bool sources) const;

  const Problem& pb_;
  // The last counts of occupied intervals, and the width they are for.
  mutable double occupied_[2] = {-1, -1}, occupied_w_ = 0;
  mutable std::vector<char> marks_[2];
  mutable double marks_w_ = 0;
};

// Seconds of each method's parts on one core, for one kernel set: what the
// arithmetic costs depends on the kernels; what memory costs does not.
struct Costs {
  double pair;         // erfc of one source-target pair
  double pair_gauss;   // and its Gaussian
  double pair_row;     // each further weight row of a pair
  double target;       // set-up of a target of the direct sum
  double target_row;   // and of each weight row, direct or windowed
  double window_call;  // set-up of a windowed sum
  double window_point; // a point of its sorts
  double window_row;   // each further weight row of a source there
  double window_target;  // a target of its walk
  double window_target_row;  // and each of its weight rows
  SeriesCosts series;  // the series, by block (dense drive)
  double series_call;  // set-up of a series call
  double sparse_point; // a point sorted into runs
  double sparse_source_row, sparse_target, sparse_target_row, sparse_gauss, sparse_gauss_row;  // by block
  double run, run_block, run_row;  // a run of one interval, its blocks and weight rows
};
const Costs& CostsOf(const kernels::Table& k);

// A forced method is costed, and taken, alone (series_ok tells whether it
// can run). N, M > 0.
Choice ChooseMethod(const ChoiceInput& in, const Summary& points, const Costs& costs);

// The last-level cache a core of this machine shares, in bytes, as the
// kernel lists it (else the C library's figure; 32 MiB where neither can
// be read).
double LastCacheBytes();

}  // namespace erfcsum
