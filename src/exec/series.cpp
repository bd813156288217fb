#include "exec/series.h"

#include "grid/grid.h"
#include "util/parallel.h"
#include "util/radix.h"
#include "util/scratch.h"
#include "util/sum2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace erfcsum {
namespace {

const double kPi = 3.14159265358979323846;

// The numbers every interval shares.
struct Coefficients {
  int nb, n, W, len;
  std::vector<double> P;   // row d + n: e^{i t 2h d w}, d = -n .. n
  std::vector<double> aE;  // (4/pi) a_t, one per odd t of the row
  std::vector<double> GF;  // h sqrt(pi) t: G's coefficient (4h/sqrt(pi)) t a_t over aE

  Coefficients(const Series& s, int W) : nb(s.p / 4), n(s.n), W(W), len(8 * nb) {
    P.resize(static_cast<std::size_t>(2 * n + 1) * len);
    aE.resize(4 * nb), GF.resize(4 * nb);
    for (int b = 0; b < nb; ++b) {
      for (int l = 0; l < 4; ++l) {
        const double t = 8 * b + 2 * l + 1;
        const double a = std::exp(-t * t * s.h * s.h) / t;
        aE[4 * b + l] = 4 / kPi * a;
        GF[4 * b + l] = s.h * std::sqrt(kPi) * t;
        for (int d = -n; d <= n; ++d) {
          const double angle = t * 2 * s.h * d * s.w;
          P[(d + n) * len + 8 * b + l] = std::cos(angle);
          P[(d + n) * len + 8 * b + 4 + l] = std::sin(angle);
        }
      }
    }
  }

  // For one target interval, from the moment rows of the source intervals
  // d = ds[r] away: U = sum_r P_d . row_r, then TE = aE conj(U).
  void Combine(int count, const double* const* rows, const int* ds, double* TE) const {
    for (int s = 0; s < W; ++s) {
      double* te = TE + s * len;
      std::fill(te, te + len, 0.0);
      for (int r = 0; r < count; ++r) {
        const double* B = rows[r] + s * len;
        const double* p = &P[(ds[r] + n) * len];
        for (int k = 0; k < len; k += 8) {
          for (int l = 0; l < 4; ++l) {
            const double br = B[k + l], bi = B[k + 4 + l];
            const double pr = p[k + l], pi = p[k + 4 + l];
            te[k + l] += pr * br - pi * bi;
            te[k + 4 + l] += pr * bi + pi * br;
          }
        }
      }
      for (int b = 0; b < nb; ++b) {
        for (int l = 0; l < 4; ++l) {
          te[8 * b + l] *= aE[4 * b + l];
          te[8 * b + 4 + l] *= -aE[4 * b + l];
        }
      }
    }
  }
};

constexpr std::int64_t kChunk = 1024;

// Points in a piece of work worth handing to a thread.
constexpr std::int64_t kGrain = 16384;

// Every interval of the grid between the smallest and the largest point has
// its own rows: no sorting, rows found by their index.
void DenseSum(const Series& s, const Problem& pb, double* E, double* G,
              const kernels::Table& kt, double k_lo, int span, int threads, Stop* stop) {
  const Coefficients co(s, pb.W);
  const int W = pb.W, n = s.n, len = co.len, nb = co.nb;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(W) * len;
  const std::size_t rows_size = static_cast<std::size_t>(span) * stride;
  const double w = s.w, inv_w = 1 / w, two_h = 2 * s.h;

  // Intervals that hold targets, and those within n of one, whose sources
  // need moments; the others only count with their weights. Each part marks
  // its own copy; the phases and keys are found again when evaluating,
  // which costs less than storing them.
  // With many more targets than intervals, all are taken to hold one.
  const bool few_rows = span <= pb.M / 16;
  const int marking = few_rows ? 1 : Workers(threads, pb.M, kGrain);
  std::vector<std::vector<char>> marks(marking, std::vector<char>(span, few_rows));
  if (!few_rows)
    ForPieces(marking, pb.M, kGrain, [&](int worker, std::int64_t begin, std::int64_t end) {
      Buffer<double> theta(kChunk);
      Buffer<std::int32_t> key(kChunk);
      char* mark = marks[worker].data();
      for (std::int64_t c = begin; c < end; c += kChunk) {
        CheckStop(stop, worker);
        const std::int64_t m = std::min(kChunk, end - c);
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
  const int parts = static_cast<int>(std::max<std::int64_t>(
      1, std::min<std::int64_t>(Workers(threads, pb.N, kGrain), pb.N / (4 * (span + 64)))));
  std::vector<std::vector<double>> Bs(parts), Qs(parts);
  // The first tables are had whatever piece each worker gets, or none: the
  // sums are gathered into them.
  Bs[0].assign(rows_size, 0.0);
  Qs[0].assign(static_cast<std::size_t>(span) * W, 0.0);
  ForPieces(parts, pb.N, kGrain, [&](int part, std::int64_t begin, std::int64_t end) {
    // Plain sums within an interval, as for the moments; compensated across.
    if (Bs[part].empty()) {
      Bs[part].assign(rows_size, 0.0);
      Qs[part].assign(static_cast<std::size_t>(span) * W, 0.0);
    }
    double *B = Bs[part].data(), *Q = Qs[part].data();
    // Rows take at most s.flush terms plainly: counted source by source,
    // or, when that is many chunks, for all rows at once by the chunk.
    Carry carry(span, stride, W, s.flush);
    const bool by_chunk = s.flush >= 2 * kChunk;
    std::int64_t since = 0;  // sources since all rows last moved on
    Buffer<double> phi(kChunk), qc(kChunk * W);
    Buffer<std::int32_t> key(kChunk);
    for (std::int64_t c = begin; c < end; c += kChunk) {
      CheckStop(stop, part);
      const std::int64_t m = std::min(kChunk, end - c);
      kt.locate(m, pb.x + c, w, inv_w, two_h, k_lo, span - 1, phi.data(), key.data());
      const double* q = pb.q + c * W;
      std::int64_t kept = m;
      if (!all_needed) {
        kept = 0;
        for (std::int64_t i = 0; i < m; ++i) {
          const std::int32_t k = key[i];
          if (!needed[k]) {
            for (int r = 0; r < W; ++r) Q[static_cast<std::size_t>(k) * W + r] += q[i * W + r];
            if (!by_chunk) carry.Count(k, B, Q);
            continue;
          }
          phi[kept] = phi[i], key[kept] = k;
          for (int r = 0; r < W; ++r) qc[kept * W + r] = q[i * W + r];
          ++kept;
        }
        q = qc.data();
      }
      if (by_chunk) {
        if (since + m > s.flush) carry.MoveAll(B, Q), since = 0;
        since += m;
        kt.accumulate(kept, phi.data(), q, W, key.data(), B, stride, nb, Q);
        continue;
      }
      // Batches of s.flush, each counted once it is in.
      for (std::int64_t b = 0; b < kept; b += s.flush) {
        const std::int64_t count = std::min<std::int64_t>(s.flush, kept - b);
        kt.accumulate(count, phi.data() + b, q + b * W, W, key.data() + b, B, stride, nb, Q);
        for (std::int64_t i = b; i < b + count; ++i) carry.Count(key[i], B, Q);
      }
    }
    carry.Finish(B, Q);
  });
  std::vector<double>&B = Bs[0], &Q = Qs[0];
  if (parts > 1) {
    // Compensated across parts too: their number follows the threads.
    ForPieces(threads, rows_size, kGrain, [&](int, std::int64_t begin, std::int64_t end) {
      for (std::int64_t i = begin; i < end; ++i) {
        Sum2 t;
        t.Add(B[i]);
        for (int part = 1; part < parts; ++part)
          if (!Bs[part].empty()) t.Add(Bs[part][i]);
        B[i] = t.Value();
      }
    });
    for (std::size_t i = 0; i < Q.size(); ++i) {
      Sum2 t;
      t.Add(Q[i]);
      for (int part = 1; part < parts; ++part)
        if (!Qs[part].empty()) t.Add(Qs[part][i]);
      Q[i] = t.Value();
    }
  }

  // C[k]: weights of the intervals before k.
  std::vector<Sum2> C(static_cast<std::size_t>(span + 1) * W);
  for (int k = 0; k < span; ++k)
    for (int r = 0; r < W; ++r) {
      C[(k + 1) * W + r] = C[k * W + r];
      C[(k + 1) * W + r].Add(Q[static_cast<std::size_t>(k) * W + r]);
    }

  // Rows of intervals without targets are never read.
  Buffer<double> TE(rows_size);
  Buffer<double> QP(static_cast<std::size_t>(span) * W);
  auto combine = [&](int worker, std::int64_t begin, std::int64_t end) {
    std::vector<const double*> rows(2 * n + 1);
    std::vector<int> ds(2 * n + 1);
    for (int k = static_cast<int>(begin); k < end; ++k) {
      if (!has_target[k]) continue;
      if (k % 64 == 0) CheckStop(stop, worker);
      int count = 0;
      for (int d = -n; d <= n; ++d) {
        const int j = k + d;
        if (j < 0 || j >= span) continue;
        rows[count] = &B[static_cast<std::size_t>(j) * stride], ds[count] = d, ++count;
      }
      co.Combine(count, rows.data(), ds.data(), &TE[k * stride]);
      const int a = std::max(0, k - n), b = std::min(span, k + n + 1);
      for (int r = 0; r < W; ++r)
        QP[k * W + r] = NearAndRight(C[span * W + r], C[a * W + r], C[b * W + r]);
    }
  };
  ForPieces(threads, span, std::max<std::int64_t>(1, kGrain / len), combine);

  ForPieces(threads, pb.M, kGrain, [&](int worker, std::int64_t begin, std::int64_t end) {
    Buffer<double> theta(kChunk);
    Buffer<std::int32_t> key(kChunk);
    for (std::int64_t c = begin; c < end; c += kChunk) {
      CheckStop(stop, worker);
      const std::int64_t m = std::min(kChunk, end - c);
      kt.locate(m, pb.y + c, w, inv_w, two_h, k_lo, span - 1, theta.data(), key.data());
      kt.evaluate(m, theta.data(), W, key.data(), TE.data(), co.GF.data(), stride, nb,
                  QP.data(), nullptr, E + c * W, G ? G + c * W : nullptr);
    }
  });
}

// idx in the order of key, stably, over the bits that vary; nothing is
// done for keys already in order.
void SortByKey(std::vector<std::uint64_t>& key, std::vector<std::uint32_t>& idx) {
  const std::size_t count = key.size();
  if (std::is_sorted(key.begin(), key.end())) return;
  std::uint64_t top = 0;
  for (std::uint64_t k : key) top |= k;
  int bits = 0;
  while (bits < 64 && (top >> bits) != 0) ++bits;
  struct Entry {
    std::uint64_t key;
    std::uint32_t idx;
  };
  Buffer<Entry> a(count), spare(count);
  for (std::size_t i = 0; i < count; ++i) a[i] = {key[i], idx[i]};
  const Entry* sorted = RadixSort(a.data(), spare.data(), count, 0, bits, [](const Entry& e) { return e.key; });
  for (std::size_t i = 0; i < count; ++i) key[i] = sorted[i].key, idx[i] = sorted[i].idx;
}

// Points of one kind in interval order, in runs of one interval each.
struct Runs {
  std::vector<std::uint64_t> key;    // interval of each point, sorted
  std::vector<std::uint32_t> index;  // the point's place in the input
  std::vector<std::uint64_t> run_key;
  std::vector<std::int64_t> run_start;  // and a last entry: the count

  Runs(const double* v, std::int64_t count, double inv_w, double k_lo)
      : key(count), index(count) {
    for (std::int64_t i = 0; i < count; ++i) {
      // Not below 0: GridIndex is monotone and k_lo is that of the least point.
      key[i] = static_cast<std::uint64_t>(GridIndex(v[i], inv_w) - k_lo);
      index[i] = static_cast<std::uint32_t>(i);
    }
    SortByKey(key, index);
    for (std::int64_t i = 0; i < count; ++i) {
      if (i == 0 || key[i] != key[i - 1]) {
        run_key.push_back(key[i]);
        run_start.push_back(i);
      }
    }
    run_start.push_back(count);
  }
  std::size_t size() const { return run_key.size(); }
};

// Only intervals that hold points exist: sources and targets are sorted by
// interval and walked together, each target interval seeing the source
// intervals within n of it, whose moments are formed as they come into
// reach and kept only while in reach.
void SparseSum(const Series& s, const Problem& pb, double* E, double* G,
               const kernels::Table& kt, double k_lo, int threads, Stop* stop) {
  const Coefficients co(s, pb.W);
  const int W = pb.W, n = s.n, len = co.len, nb = co.nb;
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(W) * len;
  const double w = s.w, inv_w = 1 / w, two_h = 2 * s.h, half = 0.5 * w;

  const Runs src(pb.x, pb.N, inv_w, k_lo);
  const Runs tgt(pb.y, pb.M, inv_w, k_lo);
  const std::size_t S = src.size();

  // C[g]: weights of the source intervals before run g.
  std::vector<Sum2> C((S + 1) * W);
  for (std::size_t g = 0; g < S; ++g) {
    for (int r = 0; r < W; ++r) C[(g + 1) * W + r] = C[g * W + r];
    for (std::int64_t i = src.run_start[g]; i < src.run_start[g + 1]; ++i)
      for (int r = 0; r < W; ++r)
        C[(g + 1) * W + r].Add(pb.q[static_cast<std::size_t>(src.index[i]) * W + r]);
  }

  // Each part of the target runs walks the sources on its own.
  auto walk = [&](int worker, std::int64_t t_begin, std::int64_t t_end) {
    // Rows of the runs in reach, run g in slot g mod (2n + 1): no two runs in
    // reach of one target interval are 2n + 1 or more runs apart.
    // No more slots than source runs: memory follows the points, with
    // each slot cleared when its run comes into reach.
    const int slots = static_cast<int>(std::min<std::size_t>(2 * n + 1, S));
    Buffer<double> ring(static_cast<std::size_t>(slots) * stride);
    Buffer<double> TE(stride);
    std::vector<double> QP(W);
    std::vector<const double*> rows(slots);
    std::vector<int> ds(slots);
    std::vector<double> phase(kChunk), qc(kChunk * W);

    // Runs [first, next) are in reach.
    std::size_t first = std::lower_bound(src.run_key.begin(), src.run_key.end(),
                                         tgt.run_key[t_begin] - std::min<std::uint64_t>(tgt.run_key[t_begin], n)) -
                        src.run_key.begin();
    std::size_t next = first;
    for (std::size_t t = t_begin; t < static_cast<std::size_t>(t_end); ++t) {
      if (t % 16 == 0) CheckStop(stop, worker);
      const std::uint64_t kt_key = tgt.run_key[t];
      const std::uint64_t from = kt_key >= static_cast<std::uint64_t>(n) ? kt_key - n : 0;
      while (first < S && src.run_key[first] < from) ++first;
      if (next < first) next = first;
      while (next < S && src.run_key[next] <= kt_key + n) {
        // Moments of run `next`, about its interval's centre.
        double* row = &ring[(next % slots) * stride];
        std::fill(row, row + stride, 0.0);
        const double base = (k_lo + static_cast<double>(src.run_key[next])) * w;
        // A run of many sources is taken in batches of at most s.flush,
        // each moved on, as in the dense drive.
        const std::int64_t size = src.run_start[next + 1] - src.run_start[next];
        const std::int64_t batch = std::min<std::int64_t>(s.flush, kChunk);
        std::unique_ptr<Carry> carry;
        if (size > batch) carry.reset(new Carry(1, stride, 0, static_cast<int>(batch)));
        for (std::int64_t c = src.run_start[next]; c < src.run_start[next + 1]; c += batch) {
          const std::int64_t m = std::min<std::int64_t>(batch, src.run_start[next + 1] - c);
          for (std::int64_t i = 0; i < m; ++i) {
            const std::size_t at = src.index[c + i];
            phase[i] = two_h * ((pb.x[at] - base) - half);
            for (int r = 0; r < W; ++r) qc[i * W + r] = pb.q[at * W + r];
          }
          kt.accumulate(m, phase.data(), qc.data(), W, nullptr, row, 0, nb, nullptr);
          if (carry) carry->MoveAll(row, nullptr);
        }
        if (carry) carry->Finish(row, nullptr);
        ++next;
      }
      int count = 0;
      for (std::size_t g = first; g < next; ++g) {
        rows[count] = &ring[(g % slots) * stride];
        ds[count] = static_cast<int>(static_cast<std::int64_t>(src.run_key[g] - kt_key));
        ++count;
      }
      co.Combine(count, rows.data(), ds.data(), TE.data());
      for (int r = 0; r < W; ++r)
        QP[r] = NearAndRight(C[S * W + r], C[first * W + r], C[next * W + r]);

      const double base = (k_lo + static_cast<double>(kt_key)) * w;
      for (std::int64_t c = tgt.run_start[t]; c < tgt.run_start[t + 1]; c += kChunk) {
        const std::int64_t m = std::min(kChunk, tgt.run_start[t + 1] - c);
        for (std::int64_t i = 0; i < m; ++i)
          phase[i] = two_h * ((pb.y[tgt.index[c + i]] - base) - half);
        kt.evaluate(m, phase.data(), W, nullptr, TE.data(), co.GF.data(), 0, nb,
                    QP.data(), &tgt.index[c], E, G);
      }
    }
  };
  const std::int64_t runs = static_cast<std::int64_t>(tgt.size());
  ForPieces(threads, runs, std::max<std::int64_t>(1, runs * kGrain / pb.M), walk);
}

}  // namespace

void BoundsOf(int arrays, const double* const* v, const std::int64_t* count, double* lo,
              double* hi, bool* finite, int threads) {
  std::vector<std::int64_t> start(arrays + 1, 0);
  for (int a = 0; a < arrays; ++a) start[a + 1] = start[a] + count[a];
  const std::int64_t total = start[arrays];
  const int workers = Workers(threads, total, 16 * kGrain);
  // Each worker's extremes and verdict of each array, merged at the end.
  std::vector<double> los(workers * arrays), his(workers * arrays);
  std::vector<char> ok(workers * arrays, 1);
  for (int k = 0; k < workers; ++k)
    for (int a = 0; a < arrays; ++a) los[k * arrays + a] = lo[a], his[k * arrays + a] = hi[a];
  ForPieces(workers, total, 16 * kGrain, [&](int k, std::int64_t b, std::int64_t e) {
    // A piece may cover parts of several arrays.
    for (int a = 0; a < arrays; ++a) {
      const std::int64_t from = std::max(b, start[a]), to = std::min(e, start[a + 1]);
      if (from < to && !kernels::Best().bounds(to - from, v[a] + (from - start[a]), &los[k * arrays + a],
                                               &his[k * arrays + a]))
        ok[k * arrays + a] = 0;
    }
  });
  for (int k = 0; k < workers; ++k)
    for (int a = 0; a < arrays; ++a) {
      finite[a] = finite[a] && ok[k * arrays + a];
      lo[a] = std::min(lo[a], los[k * arrays + a]), hi[a] = std::max(hi[a], his[k * arrays + a]);
    }
}

bool Bounds(const double* v, std::int64_t count, double* lo, double* hi, int threads) {
  bool finite = true;
  BoundsOf(1, &v, &count, lo, hi, &finite, threads);
  return finite;
}

double Span(const Series& s, double lo, double hi) {
  const double inv_w = 1 / s.w;
  return GridIndex(hi, inv_w) - GridIndex(lo, inv_w) + 1;
}

bool DenseDrive(const Series& s, double span, const Problem& pb) {
  // While the rows stay small beside the points and in the cache. Large
  // tables are fresh pages, whose faults cost about 0.75 ns a byte here:
  // beyond what the heap hands back (128 KiB) they must cost less than
  // sorting the points would (about 45 ns a point).
  const double bytes = span * pb.W * s.p * 16.0 * 2;  // moments and combined rows
  const double points = static_cast<double>(pb.N + pb.M);
  return bytes <= 8e6 && span <= 4.0 * points + 64 && (bytes <= 131072 || bytes <= 60 * points);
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
  bool dense = DenseDrive(s, span, pb);
  if (options.drive != EngineOptions::kAuto)
    dense = options.drive == EngineOptions::kDense && span < 0x7fffffff;
  if (dense)
    DenseSum(s, pb, E, G, kt, k_lo, static_cast<int>(span), options.threads, options.stop);
  else
    SparseSum(s, pb, E, G, kt, k_lo, options.threads, options.stop);
}

}  // namespace erfcsum
