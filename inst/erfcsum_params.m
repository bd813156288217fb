%ERFCSUM_PARAMS  Parameters of ERFCSUM for a given accuracy, at least cost.
%   [p, h, rx, n] = ERFCSUM_PARAMS(tol, x, y) returns the inputs p, h, rx
%   and n of ERFCSUM for sources x and targets y such that every result
%   E(j) is within tol * sum(abs(q)) of sum_i q(i) * erfc(y(j) - x(i)),
%   whatever the weights q, at the least predicted cost.
%
%   [p, h, rx, n] = ERFCSUM_PARAMS(tol, spread, N, M) does the same from
%   the spread of the points alone (max minus min over sources and targets
%   together) and their numbers; N and M default to 1 (only their ratio
%   matters).
%
%   [p, h, rx, n, info] = ERFCSUM_PARAMS(...) also returns a struct with the
%   predicted error bound (info.bound, per unit of sum(abs(q))), its parts
%   (info.far, info.periodic, info.truncation), the number of intervals
%   info.K and the predicted cost info.cost in sine/cosine pairs.
%
%   tol lies in [1e-13, 1): below that the rounding of double precision
%   arithmetic is of the same size.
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
%                  terms left out.
%   A source is either far or near, so the error is at most
%   max(far, periodic + truncation) * sum(abs(q)).
%
%   The cost counted is N*p + M*min(2n+1, K)*p sine/cosine pairs plus
%   M*min(K, N)/100 for the additions of the right-hand tail, each about a
%   hundredth of a pair; K = ceil(spread / (2*rx)).
%
%   Example:
%     x = 100 * rand(1, 1e5); y = 100 * rand(1, 1e5); q = randn(1, 1e5);
%     [p, h, rx, n] = erfcsum_params(1e-6, x, y);
%     E = erfcsum(numel(x), numel(y), q, x, y, p, h, rx, 1, n);
%
%   See also ERFCSUM, ERFCSUM_TOL.

function [p, h, rx, n, info] = erfcsum_params (tol, a, b, c)
  if (nargin < 2 || nargin > 4)
    error ('%s: wrong number of inputs; see help %s', mfilename, mfilename);
  end
  if (~ (isscalar (tol) && isreal (tol) && tol >= 1e-13 && tol < 1))
    error ('erfcsum_params: tol must be a real scalar in [1e-13, 1)');
  end
  if (nargin == 3)
    pts = [a(:); b(:)];
    if (isempty (pts) || ~ all (isfinite (pts)))
      error ('erfcsum_params: x and y must hold finite values');
    end
    spread = double (max (pts) - min (pts));
    N = numel (a);  M = numel (b);
  else
    spread = double (a);
    N = 1;  M = 1;
    if (nargin == 4)
      N = b;  M = c;
    end
  end
  if (~ (isscalar (spread) && isreal (spread) && isfinite (spread) && spread >= 0))
    error ('erfcsum_params: the spread must be a finite real scalar >= 0');
  end
  N = max (1, double (N));  M = max (1, double (M));

  % Rounding takes a little of the tolerance.
  budget = tol - 1e-14;
  add_cost = 0.01;
  best = struct ('cost', Inf);

  % One interval holding every point (no far field), or n + 1 >= 2 of them.
  if (spread == 0)
    best = candidate (0, 0.5, 1, 1, 0, 0, 0, 0, N, M, add_cost);
  else
    D = erfcinv (budget);                   % far field: erfc(n w) <= budget
    for share = 0.05:0.05:0.95              % of budget for the periodic part
      A = erfcinv (share * budget / 2);     % 2 erfc(A) >= periodic bound
      for n = 0:16
        if (n == 0)
          w = spread;  K = 1;  Z = spread;  far = 0;
        else
          w = D / n;
          if (w >= spread)                  % one interval does it
            continue;
          end
          K = ceil (spread / w);
          Z = min ((n + 1) * w, spread);
          far = erfc (n * w);
        end
        if (K > 268435455)
          continue;
        end
        h = pi / (2 * (Z + A));
        L = pi / (2 * h);
        periodic = erfc (L - Z) + erfc (L + Z);
        [p, trunc] = terms_for (h, budget - periodic);
        if (isempty (p) || p > 23170 || 16 * p * K > 2147483647)
          continue;
        end
        cost = (N + M * min (2 * max (n, 1) + 1, K)) * p + add_cost * M * min (K, N);
        if (cost < best.cost)
          best = candidate (p, h, w / 2, max (n, 1), K, far, periodic, trunc, ...
                            N, M, add_cost);
        end
      end
    end
  end
  if (~ isfinite (best.cost))
    error ('erfcsum_params: no parameters meet tol = %g for this spread', tol);
  end
  p = best.p;  h = best.h;  rx = best.rx;  n = best.n;
  info = best;
end

% Fewest odd terms p whose left-out terms stay within limit, and their sum.
function [p, trunc] = terms_for (h, limit)
  p = [];  trunc = Inf;
  if (limit <= 0)
    return;
  end
  t_big = 2 * ceil (sqrt (75) / h / 2) + 1;        % exp(-t^2 h^2) < 1e-32 beyond
  t = 1:2:t_big;
  term = (4 / pi) * exp (-(t .^ 2) * h ^ 2) ./ t;
  tail = cumsum (term(end:-1:1));
  tail = tail(end:-1:1);                           % tail(k): terms from t(k) on
  k = find (tail <= limit, 1);
  if (isempty (k))
    p = numel (t);  trunc = 0;                     % every term that counts
  else
    p = k - 1;  trunc = tail(k);
  end
end

function c = candidate (p, h, rx, n, K, far, periodic, trunc, N, M, add_cost)
  near = min (2 * n + 1, max (K, 1));
  c = struct ('p', p, 'h', h, 'rx', rx, 'n', n, 'K', max (K, 1), ...
              'bound', max (far, periodic + trunc), 'far', far, ...
              'periodic', periodic, 'truncation', trunc, ...
              'cost', (N + M * near) * p + add_cost * M * min (max (K, 1), N));
end
