// The series: which drive, and the call into it.
#include "exec/series.h"

#include <algorithm>
#include <cmath>

#include "api/extremes.h"
#include "choice/choice.h"
#include "grid/grid.h"

namespace erfcsum {

double Span(const Series& s, double lo, double hi) {
  const double inv_w = 1 / s.w;
  return GridIndex(hi, inv_w) - GridIndex(lo, inv_w) + 1;
}

namespace {

bool DenseDrive(const Series& s, double span, double points, double W) {
  // While the rows stay small beside the points and in the cache. Large
  // tables come from the kept memory, and are fresh pages on a call that
  // finds none kept, whose faults cost about 0.75 ns a byte here: beyond
  // 128 KiB they must cost less than sorting the points would (about 45 ns
  // a point).
  const double bytes = span * W * s.p * 16.0 * 2;  // moments and combined rows
  return bytes <= 8e6 && span <= 4.0 * points + 64 && (bytes <= 131072 || bytes <= 60 * points);
}

// Keys of both drives that give every interval rows are 32-bit.
bool Indexed(double span) { return span < 0x7fffffff; }

}  // namespace

double StreamedResultBytes() {
  // Not from the last cache up: 1e7 results (80 MB, two and a half last
  // caches) written in place took the targets' pass 12-14 ms on 8 threads,
  // streamed 14-16.
  return 8 * LastCacheBytes();
}

EngineOptions::Drive DriveFor(const Series& s, double span, double points, double W) {
  if (DenseDrive(s, span, points, W)) return EngineOptions::kDense;
  // Rows each the row of many points, within a few last caches: their
  // reads at random, asked for ahead, cost less than filing the points
  // would (1e6 points over 4e4 rows of 640 bytes, E and G: 54 ms against
  // the blocked drive's 63).
  const double bytes = span * W * s.p * 16.0 * 2;
  if (Indexed(span) && bytes <= 4 * LastCacheBytes() && points >= 16 * span) return EngineOptions::kDense;
  // Each interval costs the blocked drive its weights' prefix, and one
  // that holds targets its combined row: at a few intervals a point, less
  // than sorting the points for the sparse drive.
  if (Indexed(span) && span <= kBlockedRows * points + 64) return EngineOptions::kBlocked;
  return EngineOptions::kSparse;
}

void EngineSum(const Series& s, const Problem& pb, double* E, double* G,
               const EngineOptions& options) {
  const kernels::Table& kt = options.kernels ? *options.kernels : kernels::Best();
  if (pb.M == 0) return;
  if (pb.N == 0) {
    std::fill(E, E + pb.M * pb.W, 0.0);
    if (G) std::fill(G, G + pb.M * pb.W, 0.0);
    return;
  }
  double lo = pb.lo, hi = pb.hi;
  if (!(lo <= hi)) {
    lo = hi = pb.x[0];
    Bounds(pb.x, pb.N, &lo, &hi, options.threads);
    Bounds(pb.y, pb.M, &lo, &hi, options.threads);
  }
  const double k_lo = GridIndex(lo, 1 / s.w), span = Span(s, lo, hi);
  EngineOptions::Drive drive = options.drive;
  if (drive == EngineOptions::kAuto) drive = DriveFor(s, span, static_cast<double>(pb.N + pb.M), pb.W);
  if (!Indexed(span)) drive = EngineOptions::kSparse;
  // Points no pass has looked at are for the dense drive alone, which
  // finds their extremes: any other leaves them unsummed.
  if (options.points && drive != EngineOptions::kDense) return;
  if (drive == EngineOptions::kDense)
    DenseSum(s, pb, E, G, kt, k_lo, static_cast<int>(span), options.threads, options.stop, options.weights,
             options.points);
  else if (drive == EngineOptions::kBlocked)
    BlockedSum(s, pb, E, G, kt, k_lo, static_cast<std::int64_t>(span), options.threads, options.stop,
               options.block_shift);
  else
    SparseSum(s, pb, E, G, kt, k_lo, options.threads, options.stop);
}

}  // namespace erfcsum
