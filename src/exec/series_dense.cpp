// The series' dense drive: rows for every interval between the extremes.
#include "exec/series.h"

#include "choice/choice.h"
#include "grid/grid.h"
#include "util/parallel.h"
#include "util/radix.h"
#include "util/scratch.h"
#include "util/stream.h"
#include "util/sum2.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "exec/rows.h"

namespace erfcsum {

using rows::Coefficients;
using rows::kChunk;
using rows::kGrain;

namespace {

// Whether every one of span intervals may be taken to hold one of count
// points, without marking them: many more points than intervals, and an
// even sample of 4 an interval (at most 4096) falling on as many intervals
// as points spread evenly would (clusters fall on far fewer).
bool Everywhere(const double* v, std::int64_t count, double w, double k_lo, int span) {
  if (span > count / 16) return false;
  const std::int64_t step = std::max<std::int64_t>(1, count / std::min<std::int64_t>(4096, 4 * std::int64_t{span}));
  std::vector<char> hit(span, 0);
  const double inv_w = 1 / w, last = span - 1;
  double sample = 0, hits = 0;
  for (std::int64_t i = 0; i < count; i += step) {
    char& h = hit[GridKey(v[i], inv_w, k_lo, last)];
    hits += !h, h = 1, ++sample;
  }
  return hits >= 0.9 * span * -std::expm1(-sample / span);
}

}  // namespace

// Every interval of the grid between the smallest and the largest point has
// its own rows: no sorting, rows found by their index. With E null (G
// alone) no weights are summed: G has no far field.
void DenseSum(const Series& s, const Problem& pb, double* E, double* G,
              const kernels::Table& kt, double k_lo, int span, int threads, Stop* stop,
              WeightExtremes* weights, PointExtremes* points) {
  const Coefficients co(s, pb.W);
  const int W = pb.W, n = s.n, len = co.len, nb = co.nb;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(W) * len;
  const std::size_t rows_size = static_cast<std::size_t>(span) * stride;
  const int QW = E ? W : 0;  // weight sums a source adds to
  // Tables beyond half a second-level cache (512 KiB here) are read at
  // random from the last level: each point's row is then asked for a few
  // points ahead. Within it, that costs more than it saves.
  const double kAheadBytes = 262144;
  const auto accumulate = 8.0 * rows_size > kAheadBytes ? kt.accumulate_ahead : kt.accumulate;
  const auto evaluate = 8.0 * rows_size * ((E ? 1 : 0) + (G ? 1 : 0)) > kAheadBytes ? kt.evaluate_ahead : kt.evaluate;
  const double w = s.w, inv_w = 1 / w, two_h = 2 * s.h;

  // Intervals that hold targets, and those within n of one, whose sources
  // need moments; the others only count with their weights. Each part marks
  // its own copy; the phases and keys are found again when evaluating,
  // which costs less than storing them.
  // With many more targets than intervals, spread over them, all are taken
  // to hold one.
  const bool few_rows = Everywhere(pb.y, pb.M, w, k_lo, span);
  const int marking = few_rows ? 1 : Workers(threads, pb.M, kGrain);
  const int parts = static_cast<int>(std::max<std::int64_t>(
      1, std::min<std::int64_t>(Workers(threads, pb.N, kGrain), pb.N / (4 * (span + 64)))));

  // Points no pass has looked at: each worker's extremes of the chunks it
  // reads, and a point found outside the grid (or not finite) ends the work
  // of every worker, which then only reads on for the extremes.
  std::vector<PointExtremes> seen_points(points ? std::max(parts, marking) : 0);
  std::atomic<bool> missed{false};
  auto look = [&](const double* v, std::int64_t m, double* lo, double* hi, bool* ok) {
    if (!kt.bounds(m, v, lo, hi)) *ok = false;
    if (!*ok || *lo < points->lo || *hi > points->hi) missed.store(true, std::memory_order_relaxed);
  };

  std::vector<std::vector<char>> marks(marking, std::vector<char>(span, few_rows));
  if (!few_rows)
    ForPieces(marking, pb.M, kGrain, [&](int worker, std::int64_t begin, std::int64_t end) {
      Buffer<double> theta(kChunk);
      Buffer<std::int32_t> key(kChunk);
      char* mark = marks[worker].data();
      for (std::int64_t c = begin; c < end; c += kChunk) {
        CheckStop(stop, worker);
        const std::int64_t m = std::min(kChunk, end - c);
        if (points) {
          PointExtremes& e = seen_points[worker];
          look(pb.y + c, m, &e.y_lo, &e.y_hi, &e.y_finite);
          if (missed.load(std::memory_order_relaxed)) continue;
        }
        kt.locate(m, pb.y + c, w, inv_w, two_h, k_lo, span - 1, theta.data(), key.data());
        for (std::int64_t i = 0; i < m; ++i) mark[key[i]] = 1;
      }
    });
  std::vector<char>& has_target = marks[0];
  for (int worker = 1; worker < marking; ++worker)
    for (int k = 0; k < span; ++k) has_target[k] |= marks[worker][k];
  std::vector<int> targets_before(span + 1, 0);
  for (int k = 0; k < span; ++k) targets_before[k + 1] = targets_before[k] + has_target[k];
  std::vector<char> needed(span);
  bool all_needed = true;
  for (int k = 0; k < span; ++k) {
    needed[k] = targets_before[std::min(span, k + n + 1)] > targets_before[std::max(0, k - n)];
    all_needed = all_needed && needed[k];
  }

  // Each part of the sources has tables of its own, added at the end; a
  // part is worth its tables only when it has many more sources than rows.
  // The moment rows come from the kept memory, cleared here: on the heap a
  // table of a megabyte was fresh pages every call (glibc hands it back),
  // whose faults cost several times its clearing.
  std::vector<std::unique_ptr<Buffer<double>>> Bs(parts);
  std::vector<std::vector<double>> Qs(parts);
  auto rows_of = [&](int part) {
    Bs[part].reset(new Buffer<double>(rows_size + rows::kAlign));
    double* b = rows::Aligned(Bs[part]->data());
    std::fill(b, b + rows_size, 0.0);
    Qs[part].assign(static_cast<std::size_t>(span) * QW, 0.0);
  };
  auto table = [&](int part) { return rows::Aligned(Bs[part]->data()); };
  // Each part's view of the weights' extremes, when they are to be found.
  std::vector<WeightExtremes> seen(weights ? parts : 0);
  // Intervals that hold sources, each part's own, unless they are all taken
  // to (as for the targets).
  const bool few_sources = Everywhere(pb.x, pb.N, w, k_lo, span);
  std::vector<std::vector<char>> sourced(few_sources ? 0 : parts);
  // The first tables are had whatever piece each worker gets, or none: the
  // sums are gathered into them.
  rows_of(0);
  ForPieces(parts, pb.N, kGrain, [&](int part, std::int64_t begin, std::int64_t end) {
    // Plain sums within an interval, as for the moments; compensated across.
    if (!Bs[part]) rows_of(part);
    double *B = table(part), *Q = E ? Qs[part].data() : nullptr;
    // Rows take at most s.flush terms plainly: counted source by source,
    // or, when that is many chunks and moving all rows on costs little
    // beside the sources between two moves, for all rows at once by the
    // chunk.
    Carry carry(span, stride, QW, s.flush);
    const bool by_chunk = s.flush >= 2 * kChunk && static_cast<double>(span) * (stride + QW) <= 4.0 * s.flush;
    std::int64_t since = 0;  // sources since all rows last moved on
    Buffer<double> phi(kChunk), qc(kChunk * W);
    Buffer<std::int32_t> key(kChunk);
    // A part may take several pieces: its marks are made once, and kept.
    char* mark = nullptr;
    if (!few_sources) {
      if (sourced[part].empty()) sourced[part].assign(span, 0);
      mark = sourced[part].data();
    }
    for (std::int64_t c = begin; c < end; c += kChunk) {
      CheckStop(stop, part);
      const std::int64_t m = std::min(kChunk, end - c);
      if (points) {
        // The targets beside these sources, when no marking read them:
        // [c M / N, (c + m) M / N), which cover y once as the chunks cover x
        // (products below 2^64: both counts are below 2^32).
        PointExtremes& e = seen_points[part];
        look(pb.x + c, m, &e.x_lo, &e.x_hi, &e.x_finite);
        if (few_rows) {
          const auto at = [&](std::int64_t i) {
            return static_cast<std::int64_t>(static_cast<std::uint64_t>(i) * static_cast<std::uint64_t>(pb.M) /
                                             static_cast<std::uint64_t>(pb.N));
          };
          const std::int64_t yb = at(c), ye = at(c + m);
          if (ye > yb) look(pb.y + yb, ye - yb, &e.y_lo, &e.y_hi, &e.y_finite);
        }
        if (missed.load(std::memory_order_relaxed)) continue;
      }
      kt.locate(m, pb.x + c, w, inv_w, two_h, k_lo, span - 1, phi.data(), key.data());
      const double* q = pb.q + c * W;
      // Read here while in cache: the caller skipped its pass over q.
      if (weights && !kt.bounds(m * W, q, &seen[part].lo, &seen[part].hi)) seen[part].finite = false;
      std::int64_t kept = m;
      if (!all_needed) {
        kept = 0;
        for (std::int64_t i = 0; i < m; ++i) {
          const std::int32_t k = key[i];
          if (!needed[k]) {
            for (int r = 0; r < QW; ++r) Q[static_cast<std::size_t>(k) * W + r] += q[i * W + r];
            if (!by_chunk) carry.Count(k, B, Q);
            continue;
          }
          phi[kept] = phi[i], key[kept] = k;
          for (int r = 0; r < W; ++r) qc[kept * W + r] = q[i * W + r];
          ++kept;
        }
        q = qc.data();
      }
      if (mark)
        for (std::int64_t i = 0; i < kept; ++i) mark[key[i]] = 1;
      if (by_chunk) {
        if (since + m > s.flush) carry.MoveAll(B, Q), since = 0;
        since += m;
        accumulate(kept, phi.data(), q, W, key.data(), B, stride, nb, Q);
        continue;
      }
      // Batches of s.flush, each counted once it is in.
      for (std::int64_t b = 0; b < kept; b += s.flush) {
        const std::int64_t count = std::min<std::int64_t>(s.flush, kept - b);
        accumulate(count, phi.data() + b, q + b * W, W, key.data() + b, B, stride, nb, Q);
        carry.CountAll(key.data() + b, count, B, Q);
      }
    }
    carry.Finish(B, Q);
  });
  if (points) {
    for (const PointExtremes& e : seen_points) {
      points->x_lo = std::min(points->x_lo, e.x_lo), points->x_hi = std::max(points->x_hi, e.x_hi);
      points->y_lo = std::min(points->y_lo, e.y_lo), points->y_hi = std::max(points->y_hi, e.y_hi);
      points->x_finite = points->x_finite && e.x_finite, points->y_finite = points->y_finite && e.y_finite;
    }
    if (missed.load()) return;  // nothing written
  }
  for (const WeightExtremes& e : seen) {
    weights->lo = std::min(weights->lo, e.lo), weights->hi = std::max(weights->hi, e.hi);
    weights->finite = weights->finite && e.finite;
  }
  double* B = table(0);
  std::vector<double>& Q = Qs[0];
  if (parts > 1) {
    // Compensated across parts too: their number follows the threads.
    // Each value costs a compensated add a part: pieces of a few hundred
    // are worth a thread.
    std::vector<double*> rows(parts, nullptr), sums(parts, nullptr);
    for (int part = 0; part < parts; ++part)
      if (Bs[part]) rows[part] = table(part), sums[part] = Qs[part].data();
    const std::int64_t q_size = static_cast<std::int64_t>(Q.size());
    ForPieces(threads, static_cast<std::int64_t>(rows_size) + q_size, 512,
              [&](int, std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i) {
        const bool row = i < static_cast<std::int64_t>(rows_size);
        const std::size_t at = static_cast<std::size_t>(row ? i : i - static_cast<std::int64_t>(rows_size));
        const std::vector<double*>& tables = row ? rows : sums;
        Sum2 t;
        t.Add(tables[0][at]);
        for (int part = 1; part < parts; ++part)
          if (tables[part]) t.Add(tables[part][at]);
        tables[0][at] = t.Value();
      }
    });
  }

  // Intervals with a source within n: the others' combined rows are zero,
  // and their targets take the weights' part alone.
  std::vector<char> near;
  bool all_near = few_sources;
  if (!few_sources) {
    std::vector<int> sources_before(span + 1, 0);
    for (int k = 0; k < span; ++k) {
      char any = 0;
      for (const std::vector<char>& m : sourced)
        if (!m.empty()) any |= m[k];
      sources_before[k + 1] = sources_before[k] + any;
    }
    near.resize(span);
    all_near = true;
    for (int k = 0; k < span; ++k) {
      near[k] = sources_before[std::min(span, k + n + 1)] > sources_before[std::max(0, k - n)];
      all_near = all_near && near[k];
    }
  }

  // C[k]: weights of the intervals before k.
  std::vector<Sum2> C(static_cast<std::size_t>(span + 1) * QW);
  for (int k = 0; k < span; ++k)
    for (int r = 0; r < QW; ++r) {
      C[(k + 1) * W + r] = C[k * W + r];
      C[(k + 1) * W + r].Add(Q[static_cast<std::size_t>(k) * W + r]);
    }

  // Rows of intervals without targets are never read.
  Buffer<double> TE_(E ? rows_size + rows::kAlign : 0), TG_(G ? rows_size + rows::kAlign : 0);
  double *TE = rows::Aligned(TE_.data()), *TG = rows::Aligned(TG_.data());
  Buffer<double> QP(static_cast<std::size_t>(span) * QW);
  auto combine = [&](int worker, std::int64_t begin, std::int64_t end) {
    std::vector<const double*> rows(2 * n + 1);
    std::vector<int> ds(2 * n + 1);
    for (int k = static_cast<int>(begin); k < end; ++k) {
      if (!has_target[k]) continue;
      if (k % 64 == 0) CheckStop(stop, worker);
      const int a = std::max(0, k - n), b = std::min(span, k + n + 1);
      for (int r = 0; r < QW; ++r)
        QP[k * W + r] = NearAndRight(C[span * W + r], C[a * W + r], C[b * W + r]);
      if (!all_near && !near[k]) continue;
      int count = 0;
      for (int d = -n; d <= n; ++d) {
        const int j = k + d;
        if (j < 0 || j >= span) continue;
        rows[count] = &B[static_cast<std::size_t>(j) * stride], ds[count] = d, ++count;
      }
      co.Combine(kt, count, rows.data(), ds.data(), E ? &TE[k * stride] : nullptr, G ? &TG[k * stride] : nullptr);
    }
  };
  ForPieces(threads, span, std::max<std::int64_t>(1, 1024 / ((2 * n + 1) * len)), combine);

  // Results far beyond the last cache go past it (util/stream.h).
  const double result_bytes = static_cast<double>(pb.M) * W * 8 * ((E ? 1 : 0) + (G ? 1 : 0));
  const bool streamed = result_bytes > StreamedResultBytes();
  ForPieces(threads, pb.M, kGrain, [&](int worker, std::int64_t begin, std::int64_t end) {
    Buffer<double> theta(kChunk);
    Buffer<std::int32_t> key(kChunk);
    Buffer<double> e(streamed && E ? kChunk * W : 1), g(streamed && G ? kChunk * W : 1);
    Buffer<std::uint32_t> place(all_near ? 1 : kChunk);
    for (std::int64_t c = begin; c < end; c += kChunk) {
      CheckStop(stop, worker);
      const std::int64_t m = std::min(kChunk, end - c);
      kt.locate(m, pb.y + c, w, inv_w, two_h, k_lo, span - 1, theta.data(), key.data());
      double* Ec = !E ? nullptr : streamed ? e.data() : E + c * W;
      double* Gc = !G ? nullptr : streamed ? g.data() : G + c * W;
      if (all_near) {
        evaluate(m, theta.data(), W, key.data(), TE, TG, stride, nb, QP.data(), nullptr, Ec, Gc);
      } else {
        // Targets with no source in reach take the weights alone; the
        // others the series, at their places in the chunk.
        std::int64_t kept = 0;
        for (std::int64_t i = 0; i < m; ++i) {
          const std::int32_t k = key[i];
          if (near[k]) {
            theta[kept] = theta[i], key[kept] = k, place[kept++] = static_cast<std::uint32_t>(i);
            continue;
          }
          for (int r = 0; r < W; ++r) {
            if (Ec) Ec[i * W + r] = QP[static_cast<std::size_t>(k) * W + r];
            if (Gc) Gc[i * W + r] = 0;
          }
        }
        evaluate(kept, theta.data(), W, key.data(), TE, TG, stride, nb, QP.data(), place.data(), Ec, Gc);
      }
      if (streamed) {
        if (E) Stream(Ec, static_cast<std::size_t>(m * W), E + c * W);
        if (G) Stream(Gc, static_cast<std::size_t>(m * W), G + c * W);
      }
    }
    if (streamed) StreamDone();
  });
  if (points) points->summed = true;
}

}  // namespace erfcsum
