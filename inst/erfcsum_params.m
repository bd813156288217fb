function [p, h, rx, n, info] = erfcsum_params (tol, a, b, c)
%ERFCSUM_PARAMS  Parameters of the ten-input ERFCSUM for a given accuracy.
%   [p, h, rx, n] = ERFCSUM_PARAMS(tol, x, y) returns the inputs p, h, rx
%   and n of ERFCSUM for sources x and targets y such that every result
%   E(j) is within tol * sum(abs(q)) of sum_i q(i) * erfc(y(j) - x(i)),
%   whatever the weights q, at the least predicted cost of ERFCSUM.
%
%   [p, h, rx, n] = ERFCSUM_PARAMS(tol, spread, N, M) does the same from
%   the spread of the points alone (max minus min over sources and targets
%   together) and their numbers; N and M default to 1 (only their ratio
%   matters). With three inputs, two scalars after tol are read as spread
%   and N; pass a single source and a single target as the spread
%   abs(y - x) and N = 1.
%
%   [p, h, rx, n, info] = ERFCSUM_PARAMS(...) also returns a struct with the
%   predicted error bound (info.bound, per unit of sum(abs(q))), its parts
%   (info.far, info.periodic, info.truncation), the number of intervals
%   info.K and the predicted cost info.cost in sine/cosine pairs.
%
%   Which engine: ERFCSUM_PARAMS serves the ten-input ERFCSUM, whose
%   arithmetic is pinned to the last bit and costs about (2n+1)*p
%   sine/cosine pairs a target. ERFCSUM_TOL runs an engine of its own,
%   chooses its parameters inside and is one to two orders of magnitude
%   faster; use it unless you need ERFCSUM's exact arithmetic.
%
%   tol lies in [1e-13, 1): below that the rounding of double precision
%   arithmetic is of the same size. The search takes well under a
%   millisecond whatever the spread; when no parameters within the limits of
%   ERFCSUM (p <= 23170, interval tables of at most 2 GiB) meet tol, it says
%   so at once.
%
%   The bounds (derived in docs/accuracy.md), per unit weight:
%     far field    erfc(n * 2*rx): a source more than n intervals away from
%                  its target is at least n*2*rx from it, and its erfc is
%                  taken as 0 or 2.
%     periodic     erfc(L - Z) + erfc(L + Z), L = pi/(2h): the series is erf
%                  smoothed from a square wave of period pi/h instead of the
%                  sign function; for distances up to Z = (n+1) * 2*rx (or
%                  the spread, if smaller) the two differ only there.
%     truncation   (4/pi) * sum over odd t >= 2p+1 of exp(-t^2 h^2) / t, the
%                  terms left out, bounded by its first term and an integral.
%   A source is either far or near, so the error is at most
%   max(far, periodic + truncation) * sum(abs(q)).
%
%   The cost counted is N*p + M*min(2n+1, K)*p sine/cosine pairs plus
%   M*min(K, N)/100 for the additions of the right-hand tail, each about a
%   hundredth of a pair; K = ceil(spread / (2*rx)).
%
%   Errors have identifiers (erfcsum:badTol, erfcsum:noParameters, ...).
%
%   Example:
%     x = 100 * rand (1, 1e5); y = 100 * rand (1, 1e5); q = randn (1, 1e5);
%     [p, h, rx, n] = erfcsum_params (1e-6, x, y);
%     E = erfcsum (numel (x), numel (y), q, x, y, p, h, rx, 1, n);
%
%   See also ERFCSUM, ERFCSUM_TOL.

  if (nargin < 2 || nargin > 4)
    error ('erfcsum:nargin', ...
           'erfcsum_params: takes (tol, x, y) or (tol, spread, N, M); see help erfcsum_params');
  end
  if (~ (isnumeric (tol) && isscalar (tol) && isreal (tol) && tol >= 1e-13 && tol < 1))
    error ('erfcsum:badTol', 'erfcsum_params: tol must be a real scalar in [1e-13, 1)');
  end
  N = 1;  M = 1;
  if (nargin == 3 && ~ (isscalar (a) && isscalar (b)))
    if (~ (real_numeric (a) && real_numeric (b)))
      error ('erfcsum:notReal', 'erfcsum_params: x and y must be real numeric');
    end
    if (isempty (a) || isempty (b))
      error ('erfcsum:empty', 'erfcsum_params: x and y must hold a point each at least');
    end
    % In double before anything else: an integer class would saturate.
    a = double (a(:));  b = double (b(:));
    if (~ all (isfinite (a)) || ~ all (isfinite (b)))
      error ('erfcsum:notFinite', 'erfcsum_params: x and y must be finite');
    end
    spread = max (max (a), max (b)) - min (min (a), min (b));
    if (~ isfinite (spread))
      error ('erfcsum:tooLarge', 'erfcsum_params: the spread of x and y exceeds the range of double');
    end
    N = numel (a);  M = numel (b);
  else
    spread = a;
    if (~ (real_numeric (spread) && isscalar (spread) && isfinite (spread) && spread >= 0))
      error ('erfcsum:badSpread', 'erfcsum_params: the spread must be a finite real scalar >= 0');
    end
    if (nargin >= 3)
      N = b;
    end
    if (nargin == 4)
      M = c;
    end
    if (~ (count_like (N) && count_like (M)))
      error ('erfcsum:badCount', 'erfcsum_params: N and M must be positive real scalars');
    end
  end
  try
    [p, h, rx, n, info] = erfcsum_engine ('params', double (full (tol)), double (full (spread)), ...
                                         double (full (N)), double (full (M)));
  catch err
    engine_failed (err, 'erfcsum_params');
  end
end

function ok = real_numeric (v)
  ok = (isnumeric (v) || islogical (v)) && isreal (v);
end

function ok = count_like (v)
  ok = real_numeric (v) && isscalar (v) && isfinite (v) && v > 0;
end
