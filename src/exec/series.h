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

struct EngineOptions {
  int threads = 1;
  WeightExtremes* weights = nullptr;  // found by the dense drive, when not null
  const kernels::Table* kernels = nullptr;  // null: the fastest the machine runs
  // Rows for every interval between the extremes, or only for those that
  // hold points; by default the engine picks.
  enum Drive { kAuto, kDense, kSparse } drive = kAuto;
  Stop* stop = nullptr;  // asked between chunks of work, when not null
};

// Intervals of the grid of width s.w from the one of lo to the one of hi.
double Span(const Series& s, double lo, double hi);
// Whether the automatic drive gives rows to every one of span intervals
// between the extremes (else only to those that hold points).
bool DenseDrive(const Series& s, double span, double points, double W);

// The two drives, of which EngineSum picks one: rows for every interval
// of the span from the one of lo (k_lo), or only for those that hold
// points, found by sorting them.
void DenseSum(const Series& s, const Problem& pb, double* E, double* G, const kernels::Table& kt,
              double k_lo, int span, int threads, Stop* stop, WeightExtremes* weights = nullptr);
void SparseSum(const Series& s, const Problem& pb, double* E, double* G, const kernels::Table& kt,
               double k_lo, int threads, Stop* stop);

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
