#include "choice/parameters.h"

#include <cmath>

#include "kernels/kernels.h"

namespace erfcsum {
namespace {

const double kPi = 3.14159265358979323846;

// The smallest multiple of 2^e, e chosen so that it has at most 5
// significant bits, that is at least v > 0.
double NiceUp(double v) {
  int e;
  const double f = std::frexp(v, &e);  // v = f 2^e, f in [0.5, 1)
  return std::ldexp(std::ceil(f * 32), e - 5);
}

// The smallest multiple of 2^e, e chosen so that it has at most 6
// significant bits, that is at least v >= 0.
double SpreadUp(double v) {
  int e;
  const double f = std::frexp(v, &e);
  return std::ldexp(std::ceil(f * 64), e - 6);
}

double PowerOfTwoUp(double v) {
  int e;
  const double f = std::frexp(v, &e);
  return f == 0.5 ? v : std::ldexp(1.0, e);
}

}  // namespace

namespace {

// The parts of SeriesRounding that depend only on p, h and which sums are
// asked for: sums over the harmonics of their factors in E (and G), a and
// a t.
struct Harmonics {
  double A = 0, At = 0;
  Harmonics(int p, double h, bool gauss, bool erfc) {
    double Ag = 0;
    for (int t = 1; t < 2 * p; t += 2) {
      const double a = 4 / kPi * std::exp(-t * t * h * h) / t;
      A += a, At += a * t, Ag += a * h * std::sqrt(kPi) * t;
    }
    const double g_top = h * std::sqrt(kPi) * (2 * p - 1);  // G's largest factor over E's
    if (gauss && !erfc) A = Ag, At *= g_top;
    else if (gauss) A = std::fmax(A, Ag), At *= std::fmax(1.0, g_top);
  }
};

double Rounding(const Harmonics& f, int p, double h, double w, int n, bool gauss, int flush, bool erfc) {
  const double u = 0x1p-53;
  // Plain sums of fewer than 2 flush terms on each of two levels, then folded.
  const double rows = std::sqrt(2.0) * (2 * (2.0 * flush - 2) + 2);
  const double combined = std::sqrt(2.0) * (2 * n + 3);
  const double dot = std::sqrt(2.0) * (p / 4 + 4);
  // A phase errs by u pi/4, a harmonic t by about t times that and its
  // recurrence's own; the offsets' phases 2 t h d w by u of their size.
  const double phases = 2 + 2 * h * w * (n + 1);
  // The weight sums count twice at most; G alone has none.
  const double weights = gauss && !erfc ? 0 : 2 * (2 * (2.0 * flush - 2) + 2) + 8;
  return u * (f.A * (rows + combined + dot) + f.At * phases + weights);
}

}  // namespace

double SeriesRounding(int p, double h, double w, int n, bool gauss, int flush, bool erfc) {
  return Rounding(Harmonics(p, h, gauss, erfc), p, h, w, n, gauss, flush, erfc);
}

namespace {

bool Choose(double tol, bool gauss, bool erfc, const Layout& layout, const SeriesCosts& c, Series* out) {
  erfc = erfc || !gauss;  // one of them is asked for
  // The rounding is counted for each candidate below; this share bounds it.
  const double b0 = tol;
  if (!(b0 > 0)) return false;
  const double b = b0 * 0.8;
  // Far field: erfc(n w) <= b, and exp(-(n w)^2) <= b for the Gaussian,
  // with a margin for the last digits of the inverse.
  const double gauss_reach = std::sqrt(-std::log(b * (1 - 1e-6)));
  double D = erfc ? InverseErfc(b * (1 - 1e-6)) : gauss_reach;
  if (gauss) D = std::fmax(D, gauss_reach);
  // A share f of b goes to the periodic part: L - Z >= A(f).
  constexpr int kShares = 6;
  double A[kShares];
  for (int k = 0; k < kShares; ++k) {
    const double f = (k + 1) / (kShares + 1.0);
    const double g = std::sqrt(-std::log(f * b / 2));
    A[k] = erfc ? InverseErfc(f * b / 2) : g;
    if (gauss) A[k] = std::fmax(A[k], g);
  }
  const double spread = layout.spread;
  double best = INFINITY;
  int best_nb = kernels::kMaxBlocks + 1;
  for (int n = 1; n <= kMaxNear; ++n) {
    double w = NiceUp(D / n);
    // Centres k w must be exact for every interval k the points reach: with
    // 5 significant bits while |k| < 2^46, else with a power of two while
    // k itself is exact.
    if (layout.reach / w >= 0x1p46) w = PowerOfTwoUp(w);
    if (layout.reach / w >= 0x1p52) continue;
    const double Z = std::fmin((n + 1) * w, spread);
    // Phases 2h(v - centre) stay within pi/4.
    const double h_max = 0.78 / w;
    for (int k = 0; k < kShares; ++k) {
      const double h = std::fmin(kPi / (2 * (Z + A[k])), h_max);
      // No more blocks than the best so far: cost grows with them.
      for (int nb = 1; nb <= best_nb && nb <= kernels::kMaxBlocks; ++nb) {
        const int p = 4 * nb;
        // The truncation alone, cheaply, before the whole bound.
        const double T = 2.0 * p + 1;
        if (std::exp(-T * T * h * h) / T > b) continue;
        Bound e = erfc ? ErfcBound(p, h, w, n, spread) : GaussBound(p, h, w, n, spread);
        if (gauss && erfc) {
          const Bound g = GaussBound(p, h, w, n, spread);
          if (g.total > e.total) e = g;
        }
        // The longest plain sums whose rounding takes at most three
        // quarters of what the approximation leaves of tol (rounding
        // grows with them, and moving rows on costs less the longer).
        const Harmonics f(p, h, gauss, erfc);
        const double least = Rounding(f, p, h, w, n, gauss, kLeastFlush, erfc);
        if (e.total + least > b0) continue;
        int flush = kLeastFlush;
        while (flush < (1 << 20) && Rounding(f, p, h, w, n, gauss, 2 * flush, erfc) <= 0.75 * (b0 - e.total))
          flush *= 2;
        e.total += Rounding(f, p, h, w, n, gauss, flush, erfc);
        // Every point's blocks, and for each interval that holds targets
        // the source intervals of its neighbourhood (for uniform points,
        // which no layout of as many exceeds).
        const double K = spread / w + 1;
        const double Kt = K * -std::expm1(-layout.M / K);
        const double Ks = K * -std::expm1(-layout.N / K);
        const double window = std::fmin(2 * n + 1, K) * Ks / K;
        const double tables = nb * layout.W * Kt * window;
        const double rows = layout.W - 1;
        const double cost =
            c.point * (layout.N + layout.M) +
            nb * (layout.N * (c.source + rows * c.source_row) +
                  layout.M * (gauss && erfc ? c.target_gauss + rows * c.target_row_gauss
                                            : c.target + rows * c.target_row)) +
            c.table * tables + layout.interval * K + RowsBeyond(layout, p, K, gauss, erfc);
        if (cost < best) {
          best = cost, best_nb = nb;
          out->p = p, out->h = h, out->w = w, out->n = n, out->bound = e, out->work = cost;
          out->flush = flush;
          out->tables = tables;
        }
        break;
      }
    }
  }
  return best < INFINITY;
}

// The last few choices, on each thread: calls in a loop over the same
// points choose once. Plain values, so that a thread leaves nothing to
// destroy.
struct Chosen {
  bool valid = false, gauss = false, erfc = true, ok = false;
  double tol = 0;
  const SeriesCosts* costs = nullptr;
  Layout layout;
  Series s;
};
constexpr int kChosen = 16;
thread_local Chosen chosen[kChosen];
thread_local int chosen_next = 0;

bool Same(const Layout& a, const Layout& b) {
  return a.N == b.N && a.M == b.M && a.W == b.W && a.spread == b.spread && a.reach == b.reach &&
         a.interval == b.interval && a.row_byte == b.row_byte && a.row_free == b.row_free;
}

}  // namespace

bool ChooseSeries(double tol, bool gauss, const Layout& exact, const SeriesCosts& costs, Series* out,
                  bool erfc) {
  // Chosen for a spread rounded up (by at most 1/32) and a reach rounded up
  // to a power of two, which the bounds hold for as they do for the exact
  // ones: points that move a little in a loop of calls keep their choice.
  Layout layout = exact;
  layout.spread = SpreadUp(exact.spread);
  layout.reach = exact.reach > 0 ? PowerOfTwoUp(exact.reach) : 0;
  for (const Chosen& c : chosen)
    if (c.valid && c.tol == tol && c.gauss == gauss && c.erfc == erfc && c.costs == &costs &&
        Same(c.layout, layout)) {
      if (c.ok) *out = c.s;
      return c.ok;
    }
  Chosen& c = chosen[chosen_next];
  chosen_next = (chosen_next + 1) % kChosen;
  c.valid = false;
  c.ok = Choose(tol, gauss, erfc, layout, costs, &c.s);
  c.tol = tol, c.gauss = gauss, c.erfc = erfc, c.costs = &costs, c.layout = layout, c.valid = true;
  if (c.ok) *out = c.s;
  return c.ok;
}

}  // namespace erfcsum
