// The series' blocked drive: the dense drive's arithmetic with its rows
// kept in the core's caches. A table of rows for every interval between
// the extremes is read at random from the last-level cache, or from
// memory, once it outgrows the second level, and that costs several times
// the arithmetic; filing the points by blocks of 2^shift consecutive
// intervals first costs a few nanoseconds a point. Each block then forms
// its rows, combines them and takes its targets while its rows are at hand.
#include "exec/series.h"

#include "grid/grid.h"
#include "util/parallel.h"
#include "util/scratch.h"
#include "util/sum2.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "exec/rows.h"

namespace erfcsum {

using rows::Coefficients;
using rows::kChunk;

namespace {

// Blocks wider than the 2n + 1 rows a target interval combines.
int AtLeast(const Series& s, int shift) {
  while ((std::int64_t{1} << shift) < 2 * s.n + 2) ++shift;
  return shift;
}

}  // namespace

int BlockShift(const Series& s, int W, bool gauss) {
  // A block's moment rows and combined rows, its neighbours' n included,
  // within about a third of a second-level cache (512 KiB here), which
  // leaves room for the points.
  const double row_bytes = 8.0 * W * 2 * s.p * (gauss ? 3 : 2);
  int shift = 4;
  while (shift < 12 && row_bytes * ((std::int64_t{2} << shift) + 2 * s.n) <= 160e3) ++shift;
  return AtLeast(s, shift);
}

namespace {

// A target's value, place and interval side by side: a block's targets are
// one stream of writes when they are filed.
struct Target {
  double y;
  std::uint32_t j;
  std::int32_t k;
};

// The sum of count values step apart, compensated: 4 interleaved plain
// sums of at most flush terms each, then added.
Sum2 Sum2Of(const double* v, std::int64_t count, std::ptrdiff_t step, int flush) {
  Sum2 total;
  for (std::int64_t c = 0; c < count; c += 4 * static_cast<std::int64_t>(flush)) {
    const std::int64_t e = std::min<std::int64_t>(count, c + 4 * static_cast<std::int64_t>(flush));
    double a[4] = {0, 0, 0, 0};
    std::int64_t i = c;
    for (; i + 4 <= e; i += 4)
      for (int l = 0; l < 4; ++l) a[l] += v[(i + l) * step];
    for (; i < e; ++i) a[0] += v[i * step];
    for (int l = 0; l < 4; ++l) total.Add(a[l]);
  }
  return total;
}

}  // namespace

void BlockedSum(const Series& s, const Problem& pb, double* E, double* G, const kernels::Table& kt,
                double k_lo, std::int64_t span, int threads, Stop* stop, int shift) {
  const Coefficients co(s, pb.W);
  const int W = pb.W, n = s.n, len = co.len, nb = co.nb;
  const int QW = E ? W : 0;  // weight sums: none for G alone
  const std::ptrdiff_t stride = static_cast<std::ptrdiff_t>(W) * len;
  const double w = s.w, inv_w = 1 / w, two_h = 2 * s.h;
  shift = shift > 0 ? AtLeast(s, std::min(shift, 30)) : BlockShift(s, W, G != nullptr);
  const std::int64_t B = std::int64_t{1} << shift;
  const std::int64_t blocks = (span + B - 1) >> shift;
  // A block's local rows: the last n of the block before, its own B, and
  // the first n of the next; local row l is interval b B - n + l.
  const std::int64_t L = B + 2 * n;
  const std::int32_t last = static_cast<std::int32_t>(span - 1);
  // Whether a source in interval k is filed with block b - 1 or b + 1
  // too: every block then forms all the rows its targets combine.
  const auto before = [=](std::int64_t k) { return (k & (B - 1)) < n && k >= B; };
  const auto after = [=](std::int64_t k) { return (k & (B - 1)) >= B - n && (k >> shift) + 1 < blocks; };

  // The points go in parts, each filed by one worker: counted, then placed
  // after the parts before it. A block holds its own sources, in the
  // order of the input, then those filed again from its neighbours.
  const int parts = static_cast<int>(std::max<std::int64_t>(
      1, std::min<std::int64_t>(threads, (pb.N + pb.M) / (8 * rows::kGrain))));
  Buffer<std::int32_t> skey(pb.N), tkey(pb.M);
  // Counts by part and block (and one more entry): own sources, sources
  // filed again, targets; then where each part's next one goes.
  const std::size_t per = static_cast<std::size_t>(blocks) + 1;
  std::vector<std::int64_t> own(parts * per, 0), again(parts * per, 0), tat(parts * per, 0);
  auto share = [&](std::int64_t count, std::int64_t part) { return count * part / parts; };
  ForPieces(parts, parts, 1, [&](int worker, std::int64_t p0, std::int64_t p1) {
    Buffer<double> phi(kChunk);
    // The intervals of part p's share of count points v into keys, a chunk
    // at a time, each chunk then counted by count(keys, m).
    auto locate = [&](std::int64_t p, const double* v, std::int64_t count, std::int32_t* keys, auto count_chunk) {
      const std::int64_t end = share(count, p + 1);
      for (std::int64_t c = share(count, p); c < end; c += kChunk) {
        CheckStop(stop, worker);
        const std::int64_t m = std::min(kChunk, end - c);
        kt.locate(m, v + c, w, inv_w, two_h, k_lo, last, phi.data(), keys + c);
        count_chunk(keys + c, m);
      }
    };
    for (std::int64_t p = p0; p < p1; ++p) {
      std::int64_t *const count = &own[p * per], *const beside = &again[p * per], *const targets = &tat[p * per];
      const int sh = shift;
      const std::int64_t edge = B - n;
      locate(p, pb.x, pb.N, skey.data(), [=](const std::int32_t* keys, std::int64_t m) {
        for (std::int64_t i = 0; i < m; ++i) ++count[keys[i] >> sh];
        // The few at a block's edges apart, as where they are filed.
        for (std::int64_t i = 0; i < m; ++i) {
          const std::int64_t k = keys[i], r = k & (B - 1);
          if (r >= n && r < edge) continue;
          if (before(k)) ++beside[(k >> sh) - 1];
          if (after(k)) ++beside[(k >> sh) + 1];
        }
      });
      locate(p, pb.y, pb.M, tkey.data(), [=](const std::int32_t* keys, std::int64_t m) {
        for (std::int64_t i = 0; i < m; ++i) ++targets[keys[i] >> sh];
      });
    }
  });
  // S(b): where block b's sources begin, O(b): where its own end; T(b):
  // where its targets begin; and at blocks, all of them.
  std::vector<std::int64_t> S(blocks + 1), O(blocks), T(blocks + 1);
  std::int64_t filed = 0, taken = 0;
  for (std::int64_t b = 0; b < blocks; ++b) {
    S[b] = filed, T[b] = taken;
    for (int p = 0; p < parts; ++p) {
      const std::int64_t count = own[p * per + b];
      own[p * per + b] = filed, filed += count;
    }
    O[b] = filed;
    for (int p = 0; p < parts; ++p) {
      const std::int64_t count = again[p * per + b], targets = tat[p * per + b];
      again[p * per + b] = filed, filed += count;
      tat[p * per + b] = taken, taken += targets;
    }
  }
  S[blocks] = filed, T[blocks] = taken;

  Buffer<double> xs(filed), qs(static_cast<std::size_t>(filed) * W);
  Buffer<Target> ts(pb.M);
  ForPieces(parts, parts, 1, [&](int worker, std::int64_t p0, std::int64_t p1) {
    for (std::int64_t p = p0; p < p1; ++p) {
      // Everything the loops read held in locals, not read through the
      // captures; and the few sources filed again (2n of every B
      // intervals) placed by a pass of their own: with their tests in the
      // loop that places every source, it ran at 6 ns a point here
      // against 2.
      std::int64_t *const at = &own[p * per], *const beside = &again[p * per], *const tat_p = &tat[p * per];
      double *const to_x = xs.data(), *const to_q = qs.data();
      const double *const x = pb.x, *const q = pb.q, *const y = pb.y;
      const std::int32_t *const sk = skey.data(), *const tk = tkey.data();
      Target* const to_t = ts.data();
      const int sh = shift;
      const auto put = [=](std::int64_t to, std::int64_t i) {
        to_x[to] = x[i];
        for (int r = 0; r < W; ++r) to_q[to * W + r] = q[i * W + r];
      };
      const std::int64_t i1 = share(pb.N, p + 1), j1 = share(pb.M, p + 1);
      for (std::int64_t c = share(pb.N, p); c < i1; c += kChunk) {
        CheckStop(stop, worker);
        const std::int64_t e = std::min(i1, c + kChunk);
        if (W == 1)
          for (std::int64_t i = c; i < e; ++i) {
            const std::int64_t to = at[sk[i] >> sh]++;
            to_x[to] = x[i], to_q[to] = q[i];
          }
        else
          for (std::int64_t i = c; i < e; ++i) put(at[sk[i] >> sh]++, i);
      }
      for (std::int64_t c = share(pb.N, p); c < i1; c += kChunk) {
        CheckStop(stop, worker);
        const std::int64_t e = std::min(i1, c + kChunk);
        for (std::int64_t i = c; i < e; ++i) {
          const std::int64_t k = sk[i];
          if (before(k)) put(beside[(k >> sh) - 1]++, i);
          if (after(k)) put(beside[(k >> sh) + 1]++, i);
        }
      }
      for (std::int64_t c = share(pb.M, p); c < j1; c += kChunk) {
        CheckStop(stop, worker);
        const std::int64_t e = std::min(j1, c + kChunk);
        for (std::int64_t j = c; j < e; ++j) to_t[tat_p[tk[j] >> sh]++] = Target{y[j], static_cast<std::uint32_t>(j), tk[j]};
      }
    }
  });
  // C(b): the weights of the blocks before b; C(blocks): all of them. Each
  // block's own, in 4 interleaved plain sums of at most s.flush terms,
  // added compensated (a chain of compensated sums would cost several
  // times as much).
  std::vector<Sum2> C(static_cast<std::size_t>(blocks + 1) * QW);
  ForPieces(threads, blocks, std::max<std::int64_t>(1, blocks * rows::kGrain / std::max<std::int64_t>(pb.N, 1)),
            [&](int worker, std::int64_t b0, std::int64_t b1) {
    CheckStop(stop, worker);
    for (std::int64_t b = b0; b < b1; ++b)
      for (int r = 0; r < QW; ++r) C[(b + 1) * QW + r] = Sum2Of(qs.data() + S[b] * W + r, O[b] - S[b], W, s.flush);
  });
  for (std::int64_t b = 0; b < blocks; ++b)
    for (int r = 0; r < QW; ++r) C[(b + 1) * QW + r].Add(C[b * QW + r]);

  const std::int64_t batch = std::min<std::int64_t>(s.flush, kChunk);
  const std::int64_t grain =
      std::max<std::int64_t>(1, blocks * rows::kGrain / std::max<std::int64_t>(filed + pb.M, 1));
  ForPieces(threads, blocks, grain, [&](int worker, std::int64_t b0, std::int64_t b1) {
    Buffer<double> Bl_(L * stride + rows::kAlign), TE_(E ? L * stride + rows::kAlign : 1),
        TG_(G ? L * stride + rows::kAlign : 1);
    double *Bl = rows::Aligned(Bl_.data()), *TE = rows::Aligned(TE_.data()), *TG = rows::Aligned(TG_.data());
    std::fill(Bl, Bl + L * stride, 0.0);  // and cleared again by each block
    // QP has a value even without E: the kernels form its address.
    std::vector<double> Ql(static_cast<std::size_t>(L) * QW, 0.0), QP(std::max<std::size_t>(1, L * QW));
    std::vector<Sum2> P(static_cast<std::size_t>(L + 1) * QW);
    std::vector<char> touched(L, 0), has(L, 0), alone(L, 0);
    std::vector<std::int32_t> rows_touched(L + 1), rows_has(L + 1);  // one past: written before counted
    Buffer<double> theta(kChunk), ys(kChunk);
    Buffer<std::int32_t> key(kChunk);
    Buffer<std::uint32_t> js(kChunk);
    std::vector<const double*> rows(2 * n + 1);
    std::vector<int> ds(2 * n + 1);
    for (std::int64_t b = b0; b < b1; ++b) {
      const std::int64_t t0 = T[b], t1 = T[b + 1];
      if (t0 == t1) continue;  // no targets: its sources count through C alone
      CheckStop(stop, worker);
      const double k0 = k_lo + static_cast<double>(b * B - n);
      const std::int32_t top = static_cast<std::int32_t>(L - 1);
      // Rows of few sources are cleared one by one after the block, and
      // only they are combined; else all are.
      const std::int64_t count = S[b + 1] - S[b];
      const bool few = count < L / 4;
      std::int64_t used = 0;
      // A row takes at most s.flush terms plainly (sum2.h), which only a
      // block of more sources can exceed.
      std::unique_ptr<Carry> carry(count > s.flush ? new Carry(L, stride, QW, s.flush) : nullptr);
      const std::int64_t part = carry ? batch : kChunk;
      for (std::int64_t c = S[b]; c < S[b + 1]; c += part) {
        const std::int64_t m = std::min(part, S[b + 1] - c);
        kt.locate(m, xs.data() + c, w, inv_w, two_h, k0, top, theta.data(), key.data());
        kt.accumulate(m, theta.data(), qs.data() + c * W, W, key.data(), Bl, stride, nb,
                      QW ? Ql.data() : nullptr);
        if (carry) carry->CountAll(key.data(), m, Bl, Ql.data());
        if (few)
          for (std::int64_t i = 0; i < m; ++i) {
            rows_touched[used] = key[i];
            used += !touched[key[i]], touched[key[i]] = 1;
          }
      }
      if (carry) carry->Finish(Bl, Ql.data());
      std::int64_t marked = 0;
      for (std::int64_t i = t0; i < t1; ++i) {
        const std::int64_t l = ts[i].k - (b * B - n);
        rows_has[marked] = static_cast<std::int32_t>(l);
        marked += !has[l], has[l] = 1;
      }
      // P(l): the weights of the intervals before local row l, from C(b)
      // at the block's first own row.
      for (int r = 0; r < QW; ++r) {
        P[n * QW + r] = C[b * QW + r];
        for (std::int64_t l = n; l < L; ++l) {
          P[(l + 1) * QW + r] = P[l * QW + r];
          P[(l + 1) * QW + r].Add(Ql[l * QW + r]);
        }
        for (std::int64_t l = n - 1; l >= 0; --l) {
          P[l * QW + r] = P[(l + 1) * QW + r];
          P[l * QW + r].Add(-Ql[l * QW + r]);
        }
      }
      for (std::int64_t u = 0; u < marked; ++u) {
        const std::int64_t l = rows_has[u];
        for (int r = 0; r < QW; ++r)
          QP[l * QW + r] = NearAndRight(C[blocks * QW + r], P[(l - n) * QW + r], P[(l + n + 1) * QW + r]);
        int count_rows = 0;
        for (int d = -n; d <= n; ++d)
          if (!few || touched[l + d]) rows[count_rows] = Bl + (l + d) * stride, ds[count_rows++] = d;
        // No source in reach: the row is zero, and its targets take the
        // weights alone.
        alone[l] = count_rows == 0;
        if (alone[l]) continue;
        co.Combine(kt, count_rows, rows.data(), ds.data(), E ? TE + l * stride : nullptr,
                   G ? TG + l * stride : nullptr);
      }
      for (std::int64_t c = t0; c < t1; c += kChunk) {
        const std::int64_t m = std::min(kChunk, t1 - c);
        std::int64_t kept = 0;
        for (std::int64_t i = 0; i < m; ++i) {
          const Target& t = ts[c + i];
          const std::int64_t l = t.k - (b * B - n);
          if (!alone[l]) {
            ys[kept] = t.y, js[kept++] = t.j;
            continue;
          }
          for (int r = 0; r < W; ++r) {
            if (E) E[static_cast<std::size_t>(t.j) * W + r] = QP[l * QW + r];
            if (G) G[static_cast<std::size_t>(t.j) * W + r] = 0;
          }
        }
        kt.locate(kept, ys.data(), w, inv_w, two_h, k0, top, theta.data(), key.data());
        kt.evaluate(kept, theta.data(), W, key.data(), TE, TG, stride, nb, QP.data(), js.data(), E, G);
      }
      // Clear for the next block.
      for (std::int64_t u = 0; u < marked; ++u) has[rows_has[u]] = 0;
      if (!few) {
        std::fill(Bl, Bl + L * stride, 0.0);
        std::fill(Ql.begin(), Ql.end(), 0.0);
      }
      for (std::int64_t u = 0; u < used; ++u) {
        const std::int64_t l = rows_touched[u];
        std::fill(Bl + l * stride, Bl + (l + 1) * stride, 0.0);
        for (int r = 0; r < QW; ++r) Ql[l * QW + r] = 0;
        touched[l] = 0;
      }
    }
  });
}

}  // namespace erfcsum
