function [E, G, info] = erfcsum_tol (q, x, y, varargin)
%ERFCSUM_TOL  Fast weighted sums of erfc and of the Gaussian, to a given accuracy.
%   E = ERFCSUM_TOL(q, x, y) returns
%
%       E(j) ~ sum over i of q(i) * erfc(y(j) - x(i)),     j = 1 .. M,
%
%   for N sources x with weights q and M targets y, every E(j) within
%   1e-10 * sum(abs(q)) of the exact sum. E has the shape of y.
%
%   E = ERFCSUM_TOL(q, x, y, tol) meets tol * sum(abs(q)) instead; tol lies
%   in [1e-13, 1) (below 1e-13 the rounding of double precision takes over).
%   A loose tol saves little time (at N = M = 1e5 on [0, 100] a call took
%   1.2 ms at tol 1e-3, 2.0 ms at 1e-10 and 3.5 ms at 1e-13), and inside
%   an optimiser its noise costs more than that: an L-BFGS fit took 105
%   evaluations at tol 1e-3 against 18 at 1e-10, its line searches misled
%   by the error of E and G. Keep the default 1e-10 there.
%
%   [E, G] = ERFCSUM_TOL(...) also returns the Gaussian sums
%
%       G(j) ~ sum over i of q(i) * exp(-(y(j) - x(i))^2),
%
%   to the same accuracy, at a fraction of the cost of E; since
%   d erfc(z)/dz = -2/sqrt(pi) * exp(-z^2), the derivative of E(j) with
%   respect to y(j) is -2/sqrt(pi) * G(j), and with respect to x(i) the sum
%   with sources and targets swapped gives it. G is computed only when asked;
%   GAUSSSUM_TOL computes G alone.
%
%   With weights q >= 0, every E(j) lies in [0, 2*sum(q)] and every G(j) is
%   >= 0, as the exact sums do, whatever tol.
%
%   q may also be a W x N matrix: W rows of weights for the same points,
%   with E and G then W x M, row k for the weights q(k,:). The sines and
%   cosines of the points are computed once for all rows, and every row
%   meets tol * sum(abs(q(k,:))).
%
%   x, y and q may be of any real numeric class (or logical, or sparse);
%   they are taken at their double values. Empty y gives an empty result,
%   empty x and q give zeros, q of 0 rows gives 0 x M results.
%
%   [E, G, info] = ERFCSUM_TOL(...) also returns a struct telling what ran:
%   info.method ('series', 'windowed', 'direct' or 'mixed'); for the series
%   (and the mixed sum) its parameters info.p, info.h, info.w (interval
%   width), info.n; the predicted error bound info.bound; for the windowed
%   (and the mixed) sum its cut info.cut;
%   info.predicted, the predicted seconds of series, windowed and direct
%   (NaN where not costed); info.seconds; and info.threads, the threads
%   that ran the sums.
%
%   Options, as name-value pairs after tol:
%     'Method'   'auto' (the default: the cheapest by a model of each one's
%                cost), 'series', 'windowed', 'direct' or 'mixed' (the
%                series for the sources where they crowd, exact pairs for
%                the others: for a dense bulk with sparse tails). A forced method
%                runs whatever it costs: 'direct' takes all N*M pairs, and
%                'windowed' on dense points a good share of them (N = M =
%                1e5 on [0, 100] took 16 s windowed, 4 ms with 'auto').
%                Force one to compare, not to speed up.
%     'Threads'  the number of threads, 1 to 1024, or 'auto' (0, the
%                default): a call too small to gain from more threads
%                (below about N = M = 5000) runs on the calling thread
%                alone, a larger one on up to the cores this process may
%                use (its CPU affinity, capped by OMP_NUM_THREADS where
%                set), by the work foreseen. 1 keeps every call on the
%                calling thread.
%
%   Ctrl-C ends a long call within a fraction of a second, with the error
%   erfcsum:interrupted, in Octave and in MATLAB where utIsInterruptPending
%   is there to ask; the session goes on.
%
%   How: the series lays the points on a grid of intervals; near a target
%   erfc is a short series of sines, whose sources are summarised once per
%   interval, and beyond it erfc is 0 or 2. Every point costs one sine/cosine
%   pair and a few dozen multiply-adds whatever its neighbours, so the cost
%   grows with N + M (and not with their spread), against N * M for the
%   direct sum. The windowed sum takes erfc exactly for the sources within a
%   cut of each target, and 0 or 2 beyond: cheapest for sparse points. The
%   direct sum takes every pair: cheapest for little work. The parameters
%   are chosen inside, in microseconds, from bounds derived in
%   docs/accuracy.md. Up to 64 MiB of working memory are kept between
%   calls, so that a loop of calls reuses it; CLEAR FUNCTIONS frees it.
%   ERFCSUM_TOL is compiled (an .oct file in Octave, a MEX file in MATLAB);
%   this file holds its help text, and runs only when that file is missing.
%   ERFCSUM is the underlying ten-input form, with every parameter in your
%   hands (ERFCSUM_PARAMS chooses them for it).
%
%   Errors have identifiers (erfcsum:badTol, erfcsum:notFinite, ...).
%
%   Example:
%     x = 10 * rand (1, 2000); q = randn (1, 2000); y = 10 * rand (1, 1000);
%     [E, G] = erfcsum_tol (q, x, y, 1e-8);
%     max (abs (E - q * erfc (y - x.'))) / sum (abs (q))          % below 1e-8
%     max (abs (G - q * exp (-(y - x.') .^ 2))) / sum (abs (q))   % below 1e-8
%
%   See also GAUSSSUM_TOL, ERFCSUM, ERFCSUM_PARAMS.

  error ('erfcsum:noMex', ['erfcsum_tol: the compiled erfcsum_tol is missing. Build it with ' ...
         'scripts/demo.sh, or cmake, and add its folder (build/mex) to the path']);
end
