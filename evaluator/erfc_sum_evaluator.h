#pragma once

#include <memory>
#include <vector>

// Fast evaluation of E_j ~ sum_i q_i * erfc(y_j - x_i).
//
// All points are laid on one grid of K intervals of width w = 2 rx. Near a
// target (its own interval and n more on each side) erfc(z) is replaced by
// 1 - (4/pi) sum_t a_t sin(2 t h z) over the odd t < 2p, a_t = exp(-t^2 h^2)/t,
// whose sources are summarised once per interval in moments; further right
// erfc counts as 2, further left as 0.
//
// Preconditions, which the caller establishes: N >= 1, M >= 1, p >= 0, h > 0,
// rx > 0, n >= 0; q and x hold N values, y and E hold M, all of them valid
// for the evaluator's life; the points are finite, and the grid's K and 2p*K
// fit an int (p counting the terms used, as below). Construction may throw
// std::bad_alloc.
//
// Terms whose coefficient a_t is exactly 0 in double precision (all t past
// the last nonzero one) are left out of the tables and of every loop: their
// products are +-0 and adding them leaves each sum as it is, so the results
// keep every bit while the cost follows the terms that count.
class ErfcSumEvaluator {
 public:
  ErfcSumEvaluator(int N, int M, const double* q, const double* x,
                   const double* y, int p, double h, double rx, double r,
                   int n, double* E);
  ~ErfcSumEvaluator();
  ErfcSumEvaluator(const ErfcSumEvaluator&) = delete;
  ErfcSumEvaluator& operator=(const ErfcSumEvaluator&) = delete;

  // Writes all M results into E.
  void Evaluate();

  // 0-based interval of v: interval k holds lo + k w < v <= lo + (k+1) w,
  // interval 0 holds lo as well.
  int IntervalOf(double v) const {
    // ceil((v - lo) / w) as an int, for a quotient in [0, K]: truncation
    // plus one when it dropped a fraction, which needs no call of ceil.
    const double s = (v - lo) / w;
    int c = static_cast<int>(s);
    if (c < s) ++c;
    return (c >= 2 ? c : 1) - 1;
  }

  // ceil((hi - lo) / (rx + rx)) before conversion to int, so that a caller
  // can tell whether the grid fits before building it.
  static double IntervalCount(double lo, double hi, double rx);

  // Number of odd terms up to the last whose a_t is not 0, for p terms with
  // parameter h: the row length of the moment tables is twice this.
  static int TermsUsed(int p, double h);

 private:
  friend class ErfcSumEvaluatorPeer;  // tests and benchmarks look inside

  void ComputeMoments();

  // Indices 0 .. count-1 ordered by the interval of v[i], stably, so that
  // each interval's points keep their own order.
  std::vector<int> OrderByInterval(const double* v, int count) const;
  // Last interval of the neighbourhood of interval kj; written so that
  // kj + n cannot overflow for n up to INT_MAX.
  int NeighbourhoodEnd(int kj) const { return n >= K - 1 - kj ? K - 1 : kj + n; }
  // E[j] = T - S * four_over_pi for every target, visited in order.
  void AddSeries(const std::vector<int>& order);
  // Adds the right-hand tail to every E[j], several targets at a time.
  void AddTail(const std::vector<int>& order);

  int N;
  int M;
  const double* x;
  const double* y;
  const double* q;
  int p;
  int t_max;
  int t_used;  // highest odd t with a[t] != 0, or -1
  double h;
  double h2;
  double rx;
  double r;  // recorded only
  int n;
  double* E;
  std::unique_ptr<double[]> centers;
  double x_min, x_max;
  double y_min, y_max;
  double lo, hi;
  double w;
  int K;
  double four_over_pi;
  std::unique_ptr<double[]> a;  // indexed by odd t; even entries 0
  int B_len;
  std::unique_ptr<double[]> Bc;  // row k at k * 2p, indexed by odd t
  std::unique_ptr<double[]> Bs;
  std::unique_ptr<double[]> Q;
};
