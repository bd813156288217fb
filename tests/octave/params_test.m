## Tests of erfcsum_params with the ten-input erfcsum: the accuracy it
## promises, how close its cost comes to the cheapest parameters of a grid
## search, and its messages.
function params_test ()
end

## The error against the direct sum stays within tol * sum(abs(q)).
%!test
%! rand ("seed", 7); randn ("seed", 7);
%! cases = {   # N, M, spread, signed weights, tol
%!   400, 300, 1, true, 1e-3
%!   400, 300, 10, true, 1e-7
%!   400, 300, 100, false, 1e-9
%!   300, 200, 1e4, true, 1e-5
%!   1000, 500, 37, true, 1e-12
%!   1, 50, 5, false, 1e-10
%!   200, 1, 1e3, true, 1e-8
%!   500, 400, 1e4, false, 1e-12
%!   300, 300, 0, true, 1e-6
%! };
%! for c = 1:rows (cases)
%!   [N, M, spread, signed, tol] = cases{c, :};
%!   x = spread * rand (1, N) - spread / 3;
%!   y = 1.2 * spread * rand (1, M) - spread / 2;   # reaching past the sources
%!   if (spread == 0)
%!     x(:) = 4;  y(:) = 4;
%!   end
%!   q = rand (1, N);
%!   if (signed)
%!     q = randn (1, N);
%!   end
%!   [p, h, rx, n] = erfcsum_params (tol, x, y);
%!   E = erfcsum (N, M, q, x, y, p, h, rx, 1, n);
%!   D = q * erfc (y - x.');
%!   err = max (abs (E - D)) / sum (abs (q));
%!   assert (size (E), [1 M]);
%!   assert (err <= tol, sprintf ("case %d: error %g above %g", c, err, tol));
%! end

## The predicted bound holds on worst-case weights too: all of one sign,
## massed where the far field and the series are at their worst.
%!test
%! for tol = [1e-4 1e-8 1e-11]
%!   [p, h, rx, n, info] = erfcsum_params (tol, 60, 1, 1);
%!   assert (info.bound <= tol);
%!   x = linspace (0, 60, 3000);  y = linspace (0, 60, 700);
%!   E = erfcsum (3000, 700, ones (1, 3000), x, y, p, h, rx, 1, n);
%!   err = max (abs (E - ones (1, 3000) * erfc (y - x.'))) / 3000;
%!   assert (err <= tol, sprintf ("tol %g: error %g", tol, err));
%! end

## Every bad call gets a message of erfcsum_params' own, with an identifier.
%!test
%! cases = {
%!   {1e-6},                         "erfcsum:nargin",       "takes (tol, x, y)"
%!   {1e-14, 1},                     "erfcsum:badTol",       "tol must be a real scalar in [1e-13, 1)"
%!   {1, 1},                         "erfcsum:badTol",       "tol must be a real scalar"
%!   {[1e-6 1e-6], 1},               "erfcsum:badTol",       "tol must be a real scalar"
%!   {"a", 1},                       "erfcsum:badTol",       "tol must be a real scalar"
%!   {1e-6, [0 NaN], 1},             "erfcsum:notFinite",    "x and y must be finite"
%!   {1e-6, [], [1 2]},              "erfcsum:empty",        "a point each"
%!   {1e-6, {1}, [1 2]},             "erfcsum:notReal",      "x and y must be real numeric"
%!   {1e-6, [-1e308 1e308], 0},      "erfcsum:tooLarge",     "exceeds the range of double"
%!   {1e-6, "ab"},                   "erfcsum:badSpread",    "finite real scalar >= 0"
%!   {1e-6, -1},                     "erfcsum:badSpread",    "finite real scalar >= 0"
%!   {1e-6, Inf},                    "erfcsum:badSpread",    "finite real scalar >= 0"
%!   {1e-6, 10, -1},                 "erfcsum:badCount",     "N and M must be positive real scalars"
%!   {1e-6, 10, 5, NaN},             "erfcsum:badCount",     "N and M must be positive real scalars"
%!   {1e-6, 10, 5, [1 2]},           "erfcsum:badCount",     "N and M must be positive real scalars"
%!   ## K would pass 2^27 intervals for any n: said at once.
%!   {1e-6, 1e9, 1e5, 1e5},          "erfcsum:noParameters", "no parameters within the limits"
%! };
%! for c = 1:rows (cases)
%!   try
%!     erfcsum_params (cases{c, 1}{:});
%!     error ("case %d: no error", c);
%!   catch err
%!     assert (strcmp (err.identifier, cases{c, 2}), sprintf ("case %d: %s %s", c, err.identifier, err.message));
%!     assert (strncmp (err.message, "erfcsum_params: ", 16), sprintf ("case %d: %s", c, err.message));
%!     assert (! isempty (strfind (err.message, cases{c, 3})), sprintf ("case %d: %s", c, err.message));
%!   end
%! end

## The forms agree: three inputs with two scalars are (tol, spread, N); any
## numeric class counts at its double value; single tol is taken too.
%!test
%! [p1, h1, rx1, n1] = erfcsum_params (1e-8, 100, 3);
%! [p2, h2, rx2, n2] = erfcsum_params (1e-8, 100, 3, 1);
%! assert ([p1 h1 rx1 n1], [p2 h2 rx2 n2]);
%! [p1, h1, rx1, n1] = erfcsum_params (1e-8, int32 ([0 5]), [-0.49 0.49]);
%! [p2, h2, rx2, n2] = erfcsum_params (1e-8, [0 5], [-0.49 0.49]);
%! assert ([p1 h1 rx1 n1], [p2 h2 rx2 n2]);
%! [p1, h1, rx1, n1] = erfcsum_params (single (1e-6), 10);
%! [p2, h2, rx2, n2] = erfcsum_params (double (single (1e-6)), 10);
%! assert ([p1 h1 rx1 n1], [p2 h2 rx2 n2]);
%! ## A spread of 1e7 is answered from the spread alone, not from a grid.
%! [p, h, rx, n, info] = erfcsum_params (1e-7, 1e7, 1e5, 1e5);
%! assert (info.bound <= 1e-7 && info.K == ceil (1e7 / (2 * rx)));

## The far field is the sharp part of the bound: a source just past the
## cut, n intervals from its target, is off by erfc(n * 2*rx) itself.
%!test
%! tol = 1e-6;
%! [p, h, rx, n] = erfcsum_params (tol, 20, 1e4, 1e4);
%! w = 2 * rx;
%! y = [0, w, 20];                     # target y(2) ends interval 0
%! x = w + n * w + 1e-9;               # just inside interval n + 1
%! E = erfcsum (1, 3, 1, x, y, p, h, rx, 1, n);
%! err = abs (E(2) - erfc (y(2) - x));
%! assert (err <= tol);
%! assert (err >= 0.5 * erfc (n * w));

## Against the cheapest parameters of a grid search that meet tol for every
## choice of weights: the error for the worst weights is the larger of
## erfc(n * 2*rx) and the largest error of the series over the distances up
## to (n+1) * 2*rx, computed here from the series itself.
%!test
%! spread = 100;  N = 1e5;  M = 1e5;
%! cost = @(p, n, K) (N + M * min (2 * n + 1, K)) * p + 0.01 * M * min (K, N);
%! hs = 0.05:0.01:0.5;  rxs = 0.25:0.25:4;  ns = 1:6;  P = 60;
%! z = (0:0.01:(max (ns) + 1) * 2 * max (rxs))';
%! worst = zeros (P, numel (z), numel (hs));   # over distances up to z
%! for a = 1:numel (hs)
%!   h = hs(a);  s = ones (size (z));
%!   for p = 1:P
%!     t = 2 * p - 1;
%!     s -= (4 / pi) * exp (-t ^ 2 * h ^ 2) / t * sin (2 * t * h * z);
%!     worst(p, :, a) = cummax (abs (s - erfc (z)));
%!   end
%! end
%! margins = [];
%! for tol = [1e-3 1e-6 1e-9 1e-12]
%!   best = Inf;
%!   for rx = rxs
%!     for n = ns
%!       if (erfc (n * 2 * rx) > tol)
%!         continue;
%!       end
%!       iz = find (z <= (n + 1) * 2 * rx, 1, "last");
%!       K = ceil (spread / (2 * rx));
%!       for a = 1:numel (hs)
%!         p = find (worst(:, iz, a) <= tol, 1);
%!         if (! isempty (p))
%!           best = min (best, cost (p, n, K));
%!         end
%!       end
%!     end
%!   end
%!   [p, h, rx, n, info] = erfcsum_params (tol, spread, N, M);
%!   margins(end+1) = info.cost / best;
%!   ## and the chosen parameters meet tol by the same measure
%!   zc = (0:0.001:min ((n + 1) * 2 * rx, spread))';
%!   t = 1:2:2 * p - 1;
%!   s = 1 - (4 / pi) * sin (2 * h * zc * t) * (exp (-t .^ 2 * h ^ 2) ./ t)';
%!   assert (max (erfc (n * 2 * rx), max (abs (s - erfc (zc)))) <= tol);
%! end
%! printf ("cost over the grid's cheapest, tol = 1e-3 1e-6 1e-9 1e-12: %s\n", ...
%!         sprintf ("%.2f ", margins));
%! assert (all (margins <= 1.3));
