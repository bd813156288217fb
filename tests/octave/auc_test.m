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

%!test
%! ## Scores of any shape and real class count at their double values;
%! ## integer ones once were divided by sigma in their class, and rounded.
%! [B, bp, bn] = auc_smoothed (int32 ([3 12 -4]), int8 ([1; -10]), 7);
%! [C, cp, cn] = auc_smoothed ([3 12 -4], [1; -10], 7);
%! assert (B, C, 1e-15);
%! assert (size (bp), [1 3]);  assert (size (bn), [2 1]);
%! assert (bp, cp, 1e-15);  assert (bn, cn, 1e-15);

## Every bad call gets a message of auc_smoothed's own, with an identifier.
%!test
%! cases = {
%!   {p, n},                   "erfcsum:nargin",    "needs p, n and sigma"
%!   {p, n, -0.3},             "erfcsum:badSigma",  "sigma must be a positive finite real scalar"
%!   {p, n, 0},                "erfcsum:badSigma",  "sigma must be"
%!   {p, n, Inf},              "erfcsum:badSigma",  "sigma must be"
%!   {p, n, NaN},              "erfcsum:badSigma",  "sigma must be"
%!   {p, n, [0.5 1]},          "erfcsum:badSigma",  "sigma must be"
%!   {p, n, 0.5i},             "erfcsum:badSigma",  "sigma must be"
%!   {p, n, "a"},              "erfcsum:badSigma",  "sigma must be"
%!   {p, [], 0.5},             "erfcsum:empty",     "n must hold one score"
%!   {zeros(1, 0), n, 0.5},    "erfcsum:empty",     "p must hold one score"
%!   {[1 NaN], n, 0.5},        "erfcsum:notFinite", "p must be finite"
%!   {p, [0 -Inf], 0.5},       "erfcsum:notFinite", "n must be finite"
%!   {p, [1i 2], 0.5},         "erfcsum:notReal",   "n must be real numeric"
%!   {{1}, n, 0.5},            "erfcsum:notReal",   "p must be real numeric"
%!   {p, "ab", 0.5},           "erfcsum:notReal",   "n must be real numeric"
%!   {[1e300 0], n, 1e-10},    "erfcsum:tooLarge",  "divided by sigma exceed"
%!   {p, n, 0.5, 1e-20},       "erfcsum:badTol",    "tol must be"
%! };
%! for c = 1:rows (cases)
%!   try
%!     A = auc_smoothed (cases{c, 1}{:});
%!     error ("case %d: no error", c);
%!   catch err
%!     assert (strcmp (err.identifier, cases{c, 2}), sprintf ("case %d: %s %s", c, err.identifier, err.message));
%!     assert (strncmp (err.message, "auc_smoothed: ", 14), sprintf ("case %d: %s", c, err.message));
%!     assert (! isempty (strfind (err.message, cases{c, 3})), sprintf ("case %d: %s", c, err.message));
%!   end
%! end
