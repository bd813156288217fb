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
%   p and n are real finite arrays of any shape, neither of them empty;
%   dp and dn take their shapes. sigma is a positive finite real scalar.
%   Errors have identifiers (erfcsum:badSigma, erfcsum:empty, ...).
%
%   See also ERFCSUM_TOL.
  if (nargin < 3)
    error ('erfcsum:nargin', 'auc_smoothed: needs p, n and sigma; see help auc_smoothed');
  end
  if (nargin < 4)
    tol = 1e-10;
  end
  if (~ (isnumeric (sigma) && isscalar (sigma) && isreal (sigma) && isfinite (sigma) && sigma > 0))
    error ('erfcsum:badSigma', 'auc_smoothed: sigma must be a positive finite real scalar');
  end
  sigma = double (full (sigma));
  p = scores (p, 'p');
  n = scores (n, 'n');
  P = numel (p);  Q = numel (n);
  % Sources and targets in units of sigma: a tiny sigma could take them
  % past the range of double, which erfcsum_tol would blame on its x or y.
  ps = p(:).' / sigma;  ns = n(:).' / sigma;
  if (~ (all (isfinite (ps)) && all (isfinite (ns))))
    error ('erfcsum:tooLarge', 'auc_smoothed: the scores divided by sigma exceed the range of double');
  end
  try
    [E, Gp] = erfcsum_tol (ones (1, Q), ns, ps, tol);
    Gn = gausssum_tol (ones (1, P), ps, ns, tol);
  catch err
    % What is left to fail is tol, memory or the compiled files: said in our name.
    if (isempty (err.identifier))
      rethrow (err);
    end
    error (err.identifier, '%s', regexprep (err.message, '^(erfcsum|gausssum)_tol: ', 'auc_smoothed: '));
  end
  A = 1 - sum (E) / (2 * P * Q);
  dp = reshape (Gp / (sqrt (pi) * P * Q * sigma), size (p));
  dn = reshape (-Gn / (sqrt (pi) * P * Q * sigma), size (n));
end

function v = scores (v, name)
  % In double before dividing by sigma: an integer class would round.
  if (~ ((isnumeric (v) || islogical (v)) && isreal (v)))
    error ('erfcsum:notReal', 'auc_smoothed: %s must be real numeric', name);
  end
  if (isempty (v))
    error ('erfcsum:empty', 'auc_smoothed: %s must hold one score at least', name);
  end
  v = double (full (v));
  if (~ all (isfinite (v(:))))
    error ('erfcsum:notFinite', 'auc_smoothed: %s must be finite', name);
  end
end
