#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "kernels/kernels.h"
#include "util/parallel.h"
#include "choice/parameters.h"
#include "exec/problem.h"

// The engine behind erfcsum_tol:
//   E(s, j) ~ sum_i q(s, i) erfc(y(j) - x(i)),
//   G(s, j) ~ sum_i q(s, i) exp(-(y(j) - x(i))^2),
// for W weight rows s, with the series of choice/parameters.h on the grid of width w
// anchored at 0. Every point costs one sine/cosine pair and O(p) products,
// whatever n; only intervals that hold points cost anything, so work and
// memory follow the number of points, not their spread.
namespace erfcsum {


// The extremes of the weights and whether all are finite, found by the
// dense drive as it reads them, when the caller has not looked at them.
struct WeightExtremes {
  double lo = INFINITY, hi = -INFINITY;
  bool finite = true;
};

// Points whose extremes no pass has found: the caller made the grid for
// [lo, hi] from a sample, and the dense drive finds the extremes of x and
// y, and whether all are finite, as it reads them. summed is false when
// one lies outside [lo, hi] or is not finite: then nothing was written.
struct PointExtremes {
  double lo = 0, hi = 0;
  double x_lo = INFINITY, x_hi = -INFINITY, y_lo = INFINITY, y_hi = -INFINITY;
  bool x_finite = true, y_finite = true, summed = false;
};

struct EngineOptions {
  int threads = 1;
  WeightExtremes* weights = nullptr;  // found by the dense drive, when not null
  PointExtremes* points = nullptr;    // likewise
  const kernels::Table* kernels = nullptr;  // null: the fastest the machine runs
  // Rows for every interval between the extremes (all at once, or a block
  // of intervals at a time), or only for those that hold points; by
  // default the engine picks.
  enum Drive { kAuto, kDense, kSparse, kBlocked } drive = kAuto;
  // The blocked drive's blocks of 2^block_shift intervals (raised to hold
  // 2n + 2); 0: its own choice (BlockShift).
  int block_shift = 0;
  Stop* stop = nullptr;  // asked between chunks of work, when not null
};

// Intervals of the grid of width s.w from the one of lo to the one of hi.
double Span(const Series& s, double lo, double hi);
// The drive for span intervals between the extremes and this many points:
// the dense one while its rows stay small, the blocked one while the
// intervals are not many more than the points, else the sparse one.
EngineOptions::Drive DriveFor(const Series& s, double span, double points, double W);

// The two drives, of which EngineSum picks one: rows for every interval
// of the span from the one of lo (k_lo), or only for those that hold
// points, found by sorting them.
void DenseSum(const Series& s, const Problem& pb, double* E, double* G, const kernels::Table& kt,
              double k_lo, int span, int threads, Stop* stop, WeightExtremes* weights = nullptr,
              PointExtremes* points = nullptr);
void SparseSum(const Series& s, const Problem& pb, double* E, double* G, const kernels::Table& kt,
               double k_lo, int threads, Stop* stop);
// The dense drive's rows a block of 2^BlockShift intervals at a time, the
// points filed by block first: for spans whose rows outgrow the caches.
// Results (all rows, E and G) of more bytes than this the dense drive
// streams past the caches.
double StreamedResultBytes();
// Its intervals are at most kBlockedRows a point (DriveFor).
constexpr double kBlockedRows = 4;
int BlockShift(const Series& s, int W, bool gauss);
void BlockedSum(const Series& s, const Problem& pb, double* E, double* G, const kernels::Table& kt,
                double k_lo, std::int64_t span, int threads, Stop* stop, int shift = 0);

// The sparse drive's part that depends only on the points (sources and
// targets sorted into runs of one interval each), made once for any
// number of weight sets; pb's q and W are those of each sum.
class SparsePoints {
 public:
  SparsePoints(const Series& s, const Problem& points, double k_lo);
  ~SparsePoints();
  void Sum(const Series& s, const Problem& pb, double* E, double* G, const kernels::Table& kt,
           int threads, Stop* stop) const;

 private:
  struct Sorted;
  std::unique_ptr<Sorted> sorted_;
  double k_lo_;
};

// E and G are W x M, column-major; G may be null, and then costs nothing.
// The points must lie within the grid's reach (ChooseSeries sees to it).
// Throws std::bad_alloc when its tables cannot be had.
void EngineSum(const Series& s, const Problem& pb, double* E, double* G,
               const EngineOptions& options = EngineOptions());

}  // namespace erfcsum
