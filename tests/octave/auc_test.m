## auc_smoothed against the direct double sum and its derivative by hand,
## on a small case.

%!shared p, n, sigma, A, dp, dn, Z, PQ
%! p = [0.3 1.2 -0.4 2.0 0.9];  n = [0.1 -1.0 0.5 0.45];  sigma = 0.7;
%! Z = (n - p.') / sigma;                        # P x Q
%! PQ = numel (p) * numel (n);
%! [A, dp, dn] = auc_smoothed (p, n, sigma, 1e-12);

%!test
%! assert (abs (A - mean (mean (0.5 * erfc (Z)))) < 1e-11);

%!test
%! assert (max (abs (dp - sum (exp (-Z .^ 2), 2).' / (sqrt (pi) * sigma * PQ))) < 1e-11);
%! assert (max (abs (dn + sum (exp (-Z .^ 2), 1) / (sqrt (pi) * sigma * PQ))) < 1e-11);

%!test
%! ## A finite difference of A agrees with the gradient.
%! e = 1e-6;  k = 3;  q = p;  q(k) = q(k) + e;
%! assert (abs ((auc_smoothed (q, n, sigma, 1e-13) - A) / e - dp(k)) < 1e-5);
