%ERFCSUM_TOL  Fast weighted sums of erfc to a given accuracy.
%   E = ERFCSUM_TOL(q, x, y, tol) returns the 1 x M row
%
%       E(j) ~ sum over i of q(i) * erfc(y(j) - x(i)),   j = 1 .. M,
%
%   with every E(j) within tol * sum(abs(q)) of the exact sum, for N
%   sources x with weights q and M targets y (vectors of any orientation).
%   It chooses the parameters with ERFCSUM_PARAMS and calls ERFCSUM.
%   tol lies in [1e-13, 1) and defaults to 1e-10.
%
%   Example:
%     x = 10 * rand(1, 2000); q = randn(1, 2000); y = 10 * rand(1, 1000);
%     E = erfcsum_tol(q, x, y, 1e-8);
%     max(abs(E - q * erfc(y - x.'))) / sum(abs(q))   % below 1e-8
%
%   See also ERFCSUM, ERFCSUM_PARAMS.

function E = erfcsum_tol (q, x, y, tol)
  if (nargin < 3 || nargin > 4)
    error ('%s: wrong number of inputs; see help %s', mfilename, mfilename);
  end
  if (nargin < 4)
    tol = 1e-10;
  end
  if (~ (isvector (q) && isvector (x) && isvector (y)) || numel (q) ~= numel (x))
    error ('erfcsum_tol: q and x must be vectors of one length, y a vector');
  end
  [p, h, rx, n] = erfcsum_params (tol, x, y);
  % r takes no part in the result; 1 passes its check.
  E = erfcsum (numel (x), numel (y), double (q(:).'), double (x(:).'), ...
               double (y(:).'), p, h, rx, 1, n);
end
