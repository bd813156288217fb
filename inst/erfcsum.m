function E = erfcsum (varargin)
%ERFCSUM  Fast weighted sums of the complementary error function.
%   E = ERFCSUM(N, M, q, x, y, p, h, rx, r, n) returns the 1 x M row
%
%       E(j) ~ sum over i of q(i) * erfc(y(j) - x(i)),   j = 1 .. M,
%
%   for N sources x with weights q and M targets y, at the cost of about
%   N*p + M*(2n+1)*p sine/cosine pairs instead of N*M calls of erfc.
%
%   All points are laid on one grid of intervals of width 2*rx. Near a
%   target (its own interval and n more on each side) erfc is replaced by a
%   series of p odd sine terms; sources further right count as 2, further
%   left as 0.
%
%   Inputs (all real double):
%     N   number of sources, a scalar >= 1 (truncated toward zero)
%     M   number of targets, a scalar >= 1 (truncated toward zero)
%     q   1 x N row of source weights (any sign)
%     x   1 x N row of source points (finite)
%     y   1 x M row of target points (finite)
%     p   number of odd series terms, a scalar >= 0, at most 23170
%     h   series parameter, > 0: the series represents erfc(z) for |z| up to
%         about pi/(2*h), so h must be small enough to cover (n+1)*2*rx
%     rx  half-width of an interval, > 0
%     r   a positive scalar; checked but not used
%     n   intervals on each side of a target's interval that are summed with
%         the series, a scalar >= 0 (Inf takes every interval)
%
%   Sensible values: p = 20, h = 0.1, rx = 0.5, n = 4 keep the error below
%   1e-7 * sum(abs(q)) whatever the points: sources further than n*2*rx = 4
%   from a target are cut off at erfc(4) = 1.5e-8, and the series is accurate
%   to about 1e-9 on the (n+1)*2*rx = 5 around it. A larger n*rx shrinks the
%   cut-off error; it then needs a smaller h and a larger p.
%
%   Cost: about N*p + M*(2n+1)*p sine/cosine pairs, plus M*K additions for
%   K = ceil((max - min of all points) / (2*rx)) intervals. Memory: 8*(2 +
%   4*p)*K bytes of tables (interval centres, weight sums and two moment
%   tables), at most 2 GiB, plus at most 8*(max(N, M) + min(N, K)) bytes of
%   work space. Points spread over a range much wider than rx make K large.
%   Here p counts only the terms whose coefficient exp(-t^2*h^2)/t is not 0
%   in double precision (t < 27.3/h): further terms change no bit of E and
%   cost nothing.
%
%   Example:
%     N = 2000; M = 1000;
%     x = 10 * rand(1, N); q = randn(1, N); y = 10 * rand(1, M);
%     E = erfcsum(N, M, q, x, y, 20, 0.1, 0.5, 1, 4);
%     D = q * erfc(y - x.');          % the direct sum, N*M erfc calls
%     max(abs(E - D)) / sum(abs(q))   % below 1e-7
%
%   To choose p, h, rx and n from an accuracy instead, use ERFCSUM_TOL, or
%   ERFCSUM_PARAMS for the parameters alone.
%
%   Every bad call stops with a message that names the input at fault, such
%   as "Input 'q' must be a 1 x N vector". ERFCSUM is a MEX function; this
%   file holds its help text, and runs only when the MEX file is missing.
%
%   See also ERFCSUM_TOL, ERFCSUM_PARAMS.

  error ('erfcsum:noMex', ['erfcsum: the MEX file is missing. Build it with ' ...
         'scripts/demo.sh, or cmake, and add its folder (build/mex) to the path']);
end
