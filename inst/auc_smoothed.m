function [A, dp, dn] = auc_smoothed (p, n, sigma, tol)
%AUC_SMOOTHED  Smoothed AUC of positive scores p against negative scores n.
%   [A, dp, dn] = AUC_SMOOTHED(p, n, sigma) returns
%
%       A = 1/(P*Q) * sum_i sum_j 0.5 * erfc((n(j) - p(i)) / sigma),
%
%   the Wilcoxon-Mann-Whitney statistic with each step smoothed over a
%   scale sigma, and its gradient: dp(i) = dA/dp(i), dn(j) = dA/dn(j).
%   It costs time linear in P + Q, through ERFCSUM_TOL; tol (default
%   1e-10) bounds the error of A by tol and of each gradient value by
%   tol/(sqrt(pi)*sigma*min(P,Q)).
%
%   See also ERFCSUM_TOL.
  if (nargin < 4)
    tol = 1e-10;
  end
  P = numel (p);  Q = numel (n);
  [E, Gp] = erfcsum_tol (ones (1, Q), n(:).' / sigma, p(:).' / sigma, tol);
  A = 1 - sum (E) / (2 * P * Q);
  dp = reshape (Gp / (sqrt (pi) * P * Q * sigma), size (p));
  [~, Gn] = erfcsum_tol (ones (1, P), p(:).' / sigma, n(:).' / sigma, tol);
  dn = reshape (-Gn / (sqrt (pi) * P * Q * sigma), size (n));
end
