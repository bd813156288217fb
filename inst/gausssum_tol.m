function [G, info] = gausssum_tol (q, x, y, varargin)
%GAUSSSUM_TOL  Fast weighted sums of the Gaussian, to a given accuracy.
%   G = GAUSSSUM_TOL(q, x, y) returns
%
%       G(j) ~ sum over i of q(i) * exp(-(y(j) - x(i))^2),     j = 1 .. M,
%
%   for N sources x with weights q and M targets y, every G(j) within
%   1e-10 * sum(abs(q)) of the exact sum. G has the shape of y.
%
%   G = GAUSSSUM_TOL(q, x, y, tol) meets tol * sum(abs(q)) instead; tol lies
%   in [1e-13, 1).
%
%   This is the G of [E, G] = ERFCSUM_TOL(q, x, y, tol) without E: the
%   Gaussian kernel, its kernel densities (with x and y divided by
%   h*sqrt(2) for a bandwidth h) and the derivative of E, -2/sqrt(pi) * G,
%   at the cost of G alone. With weights q >= 0 every G(j) is >= 0.
%
%   q may also be a W x N matrix: W rows of weights for the same points,
%   with G then W x M, row k for the weights q(k,:), each row within
%   tol * sum(abs(q(k,:))). x, y and q may be of any real numeric class (or
%   logical, or sparse); they are taken at their double values.
%
%   [G, info] = GAUSSSUM_TOL(...) also returns a struct telling what ran,
%   with the fields of ERFCSUM_TOL's info.
%
%   Options, as name-value pairs after tol: 'Method' ('auto', 'series',
%   'windowed', 'direct' or 'mixed') and 'Threads' ('auto' by default: one thread
%   for small calls, up to the cores this process may use for large
%   ones), as for ERFCSUM_TOL. Errors have
%   identifiers (erfcsum:badTol, erfcsum:notFinite, ...), and Ctrl-C ends a
%   long call with erfcsum:interrupted. Like ERFCSUM_TOL it keeps up to
%   64 MiB of working memory of its own between calls; CLEAR FUNCTIONS
%   frees it.
%
%   GAUSSSUM_TOL is compiled (an .oct file in Octave, a MEX file in
%   MATLAB); this file holds its help text, and runs only when that file is
%   missing.
%
%   Example:
%     x = 10 * rand (1, 2000); q = randn (1, 2000); y = 10 * rand (1, 1000);
%     G = gausssum_tol (q, x, y, 1e-8);
%     max (abs (G - q * exp (-(y - x.') .^ 2))) / sum (abs (q))   % below 1e-8
%
%   See also ERFCSUM_TOL.

  error ('erfcsum:noMex', ['gausssum_tol: the compiled gausssum_tol is missing. Build it with ' ...
         'scripts/demo.sh, or cmake, and add its folder (build/mex) to the path']);
end
