#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "exec/series.h"

// Exact sums, pair by pair: the direct sum over every source, and the
// windowed sum over the sources of each target's cell and the two beside
// it (cells at least `cut` wide), with the weights beyond counted as 2
// (right) or 0 (left) and the Gaussian as 0.
// Their error is the rounding of the terms, a few units of 1e-16 per unit
// of sum(abs(q)), plus, windowed, erfc(cut) (and exp(-cut^2) for G).
namespace erfcsum {

struct PairOptions {
  int threads = 1;
  const kernels::Table* kernels = nullptr;  // null: the fastest the machine runs
  Stop* stop = nullptr;  // asked between targets or blocks, when not null
  // The windowed sum's targets sorted by cell (else walked in their own
  // order, which costs no sort where they crowd a few cells or the
  // sources' tables stay in cache).
  bool sort_targets = true;
  // Targets walked in their own order: target t's results go to place
  // places[t] of E and G (each place once), or to t when null.
  const std::uint32_t* places = nullptr;
  // The windowed sum's results added to what E and G hold.
  bool add = false;
  // The points its cells are sized for (0: its own sources and targets):
  // a walk of a few of the targets keeps the cells of all of them, whose
  // pairs would otherwise crowd wider cells.
  double grid_points = 0;
};

void DirectSum(const Problem& pb, double* E, double* G, const PairOptions& options = PairOptions());
// The windowed sum counts its pairs as it takes them, and gives up
// (returning false, its results unfinished) once there are more than
// most_pairs: a plan that foresaw few can then hand over.
bool WindowedSum(const Problem& pb, double cut, double* E, double* G,
                 const PairOptions& options = PairOptions(), double most_pairs = INFINITY);

// The windowed sum's cells: of width at least cut over [lo, hi], and no
// more than about two for each of `points` points.
struct WindowGrid {
  double lo, width, inv, cut;
  std::int64_t cells;
  WindowGrid(double lo, double hi, double cut, double points);
  // Where the cells are much wider than cut (too few of them for the
  // spread), a target whose cells hold more than kNarrowFrom sources takes
  // only those within cut of it exactly, found by a search over them in
  // order of value; the others count as 0 or 2 all the same. Else points
  // spread over many orders of magnitude put a crowd in one cell, and
  // every target of it would sum nearly all pairs. Fewer cost no more
  // than the searches (20 clusters of 5 points over [0, 1e4], narrowed
  // from 4: twice the time).
  static constexpr std::int64_t kNarrowFrom = 16;
  bool Wide() const { return width > 2 * cut; }
  bool Narrow(std::int64_t sources) const { return Wide() && sources > kNarrowFrom; }
  // The span of values a crowded target's window takes in.
  double Reach() const { return Wide() ? 2 * cut : 3 * width; }
  // Values from lo up: clamped to the cells all the same, as the cell
  // indexes tables; one not a number too (a sample taken before the points
  // are checked may hold one).
  std::int64_t Cell(double v) const {
    const double t = (v - lo) * inv, last = static_cast<double>(cells - 1);
    const double c = t < last ? t : last;  // NaN: the last
    return c > 0 ? static_cast<std::int64_t>(c) : 0;
  }
};

// The count values v and their places j sorted by cell of grid (stably)
// into vs and js: targets for a walk in their own order (places) whose
// reads of the sources' tables then go in order.
void ByCell(const WindowGrid& grid, const double* v, const std::uint32_t* j, std::int64_t count, double* vs,
            std::uint32_t* js);

// The windowed sum's part that depends only on the points (their grid, and
// sources and targets sorted by cell), made once for any number of weight
// sets; pb's q and W are those of each sum.
class WindowedPoints {
 public:
  // narrows false: Sum is not asked for (Mixed orders its own sources).
  WindowedPoints(const Problem& points, double cut, int threads, bool sort_targets = true, double grid_points = 0,
                 bool narrows = true);
  ~WindowedPoints();
  bool Sum(const Problem& pb, double* E, double* G, const PairOptions& options,
           double most_pairs = INFINITY) const;
  // The mixed sum (exec/mixed.h) on these points, its targets sorted.
  void Mixed(const Series& s, const Problem& pb, double* E, double* G, const PairOptions& options) const;

 private:
  struct Sorted;
  std::unique_ptr<Sorted> sorted_;
};

// The smallest cut whose error per unit of sum(abs(q)) is at most b, for
// E, and for G too when gauss (for G alone when erfc is false).
double WindowCut(double b, bool gauss, bool erfc = true);

}  // namespace erfcsum
