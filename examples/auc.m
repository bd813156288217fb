% A smoothed AUC (Wilcoxon-Mann-Whitney statistic) of 1e5 scores and its
% gradient with respect to every score, from erfcsum_tol:
%
%   A = 1/(P*Q) * sum_i sum_j 0.5 * erfc((n(j) - p(i)) / sigma)
%
% for P positive scores p and Q negative scores n. With sources n/sigma
% and targets p/sigma, E(i) = sum_j erfc((p(i) - n(j))/sigma), and since
% erfc(-z) = 2 - erfc(z), A = 1 - sum(E) / (2*P*Q). The Gaussian sums give
% the gradient: dA/dp(i) = G(i) / (sqrt(pi)*P*Q*sigma), and dA/dn(j) the
% same with sources and targets swapped, negated.
addpath (fullfile (fileparts (mfilename ('fullpath')), '..', 'build', 'mex'));
[A, dp, dn] = auc_smoothed (randn (1, 50000) + 1, randn (1, 50000), 0.1);
fprintf ('smoothed AUC of 1e5 scores: %.6f (exact for N(1,1) against N(0,1): %.6f)\n', ...
         A, 0.5 * erfc (-1 / 2));
fprintf ('gradient: %d values, largest %.3g\n', numel (dp) + numel (dn), max (abs ([dp dn])));
