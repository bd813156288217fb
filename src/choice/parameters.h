#pragma once

#include <cmath>
#include <cstdint>

#include <erfcsum/erfcsum.hpp>

#include "bounds.h"

// Parameters of the engine behind erfcsum_tol, their rounding and their
// choice; the approximation and its bounds are in bounds.h.
namespace erfcsum {

// The fewest sources that a moment row (and a weight sum) takes plainly
// before it is moved on (see Carry in sum2.h); each choice of parameters
// takes as many as its share of tol allows (Series::flush).
constexpr int kLeastFlush = 16;

// The most neighbouring intervals on either side whose moments a target
// interval combines (Series::n).
constexpr int kMaxNear = 12;

// Parameters of the engine behind erfcsum_tol.
struct Series {
  int p = 0;       // a multiple of 4: harmonics go in blocks of 4
  double h = 0;
  double w = 0;    // interval width: few significant bits, so that every
                   // centre on the grid anchored at 0 is exact
  int n = 0;
  Bound bound{};   // of E, or of the larger of E and G when both are asked
                   // (of G when G alone is), its rounding included
  int flush = kLeastFlush;  // sources a moment row takes before it moves on
  double work = 0;    // predicted seconds, by the costs it was chosen with
  double tables = 0;  // blocks of the source intervals in reach of target ones, by row
};

// What the choice depends on.
struct Layout {
  double N = 0, M = 0, W = 1;
  double spread = 0;  // max - min of sources and targets together
  double reach = 0;   // max |point|
  // Seconds each interval of the spread costs beside the points' work:
  // for drives that give every interval rows (0: none counted).
  double interval = 0;
  // Seconds each byte of the rows of every interval (the sources', and E's
  // and G's combined ones) beyond the first row_free costs each point: for
  // a drive whose points read their rows at random, once the rows outgrow
  // the caches (0: none counted).
  double row_byte = 0, row_free = 0;
};

// The bytes of those rows, for K intervals.
inline double RowBytes(int p, double K, double W, bool gauss, bool erfc) {
  return K * W * p * 16.0 * (1 + (erfc ? 1 : 0) + (gauss ? 1 : 0));
}

// What those rows beyond the first row_free cost the layout's points.
inline double RowsBeyond(const Layout& l, int p, double K, bool gauss, bool erfc) {
  return l.row_byte * (l.N + l.M) * std::fmax(0.0, RowBytes(p, K, l.W, gauss, erfc) - l.row_free);
}


// A bound of the engine's rounding per unit of sum(abs(q)), for E (and G
// when gauss), first-order in the unit roundoff: the plain sums of the
// rows and weight sums (fewer than 2 flush terms on each of two levels),
// the combined rows (2n + 1 rows), the dot at each target (4 p/4
// harmonics a lane), and the phases and harmonic recurrences, each
// weighted by the series' factors. With erfc false, for G alone: G's
// factors only, and no weight sums.
double SeriesRounding(int p, double h, double w, int n, bool gauss, int flush, bool erfc = true);

// The same for the exact sums: each pair's erfc or Gaussian within a few
// units of roundoff, summed plainly in runs of at most 32 terms whose
// sums are carried compensated.
constexpr double kExactRounding = 64 * 0x1p-53;

// Seconds of the series' parts on one core, by block of 4 harmonics (see
// Costs in choice/choice.h, whose part this is).
struct SeriesCosts {
  double point;         // a point, whatever its blocks: locating it, its first harmonics
  double source;        // a source's block, into its interval's row
  double source_row;    // and each further row of weights
  double target;        // a target's block, dotted with its combined row
  double target_row;
  double target_gauss;  // with G as well
  double target_row_gauss;
  double table;         // a source interval's block in reach of a target interval
};

// The cheapest parameters, by these costs, whose bound meets tol for E (and
// for G when gauss; for G alone when gauss and not erfc). False when none
// exists (points too far from 0 for any grid). The last few choices are
// remembered on each thread: calls in a loop over the same points choose
// once.
bool ChooseSeries(double tol, bool gauss, const Layout& layout, const SeriesCosts& costs, Series* out,
                  bool erfc = true);
// The same with the costs of the kernels the machine runs.
bool ChooseSeries(double tol, bool gauss, const Layout& layout, Series* out, bool erfc = true);

}  // namespace erfcsum
