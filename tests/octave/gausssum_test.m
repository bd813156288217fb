## Tests of gausssum_tol: G alone against the direct sum and against the G
## of erfcsum_tol, its shapes, info, and its messages.
function gausssum_test ()
end

%!function H = direct (q, x, y)
%!  H = q * exp (-(y(:).' - x(:)) .^ 2);
%!endfunction

## G within tol * sum(abs(q)) of the direct sum, row by row, for every
## method, and what erfcsum_tol gives as G.
%!test
%! rand ("seed", 5); randn ("seed", 5);
%! cases = {  # N, M, spread, W
%!   2000, 1500, 100, 1
%!   800, 700, 1e5, 1
%!   500, 300, 30, 3
%!   1, 200, 10, 1
%!   300, 1, 10, 1
%! };
%! for c = 1:rows (cases)
%!   [N, M, spread, W] = cases{c, :};
%!   x = spread * rand (1, N);  y = spread * rand (1, M);  q = randn (W, N);
%!   H = direct (q, x, y);
%!   scale = sum (abs (q), 2);
%!   for method = {"auto", "series", "windowed", "direct", "mixed"}
%!     for tol = [1e-4 1e-12]
%!       where = sprintf ("case %d, %s, tol %g", c, method{1}, tol);
%!       G = gausssum_tol (q, x, y, tol, "Method", method{1});
%!       assert (max (abs (G - H), [], 2) <= tol * scale, where);
%!       [~, G2] = erfcsum_tol (q, x, y, tol, "Method", method{1});
%!       assert (max (abs (G - G2), [], 2) <= 2 * tol * scale, where);
%!     end
%!   end
%! end

## Shapes (those of erfcsum_tol), classes, and info as the second output.
%!test
%! x = [0 1 2];  q = [1 -1 2];
%! cases = {  # q, y, size of G
%!   q,           [0.5 1.5],      [1 2]
%!   q,           [0.5; 1.5],     [2 1]
%!   [q; 2 * q],  [0.5; 1.5; 3],  [2 3]
%!   q,           0.5,            [1 1]
%!   q,           [],             [0 0]
%!   zeros(0, 3), [0.5 1.5],      [0 2]
%! };
%! for c = 1:rows (cases)
%!   G = gausssum_tol (cases{c, 1}, x, cases{c, 2});
%!   assert (size (G), cases{c, 3});
%!   H = direct (cases{c, 1}, x, cases{c, 2});
%!   assert (reshape (G, size (H)), H, 1e-10 * 4);
%! end
%! assert (gausssum_tol (int8 (q), single (x), sparse ([0.5 1.5]), 1e-12), direct (q, x, [0.5 1.5]), 1e-12 * 4);
%! [G, info] = gausssum_tol (q, x, [0.5 1.5], 1e-9, "Method", "series", "Threads", "auto");
%! assert (info.method, "series");
%! assert (info.bound <= 1e-9);
%! assert (G, direct (q, x, [0.5 1.5]), 1e-9 * 4);
%! ## Weights >= 0: G >= 0 at a loose tol too, targets far from every source.
%! assert (all (gausssum_tol (ones (1, 200), 10 * rand (1, 200), [-50, 100 * rand(1, 300)], 1e-3) >= 0));

## Bad calls: erfcsum_tol's identifiers, under gausssum_tol's name.
%!test
%! x = [0 1 2];  q = [1 2 3];  y = [0.5 1.5];
%! cases = {
%!   {q, x},                        "erfcsum:nargin",       "gausssum_tol: needs q, x and y"
%!   {q, x, y, 0},                  "erfcsum:badTol",       "gausssum_tol: tol must be a real scalar"
%!   {q, x, y, 1e-6, "Colour", 1},  "erfcsum:badOption",    "gausssum_tol: unknown option 'Colour'"
%!   {q, x, y, "Method", "fast"},   "erfcsum:badMethod",    "gausssum_tol: Method must be 'auto'"
%!   {q, x, y, "Threads", 0.5},     "erfcsum:badThreads",   "gausssum_tol: Threads must be a whole number"
%!   {[1 2], x, y},                 "erfcsum:sizeMismatch", "gausssum_tol: q must hold numel(x) weights"
%!   {q, x, [NaN 1]},               "erfcsum:notFinite",    "gausssum_tol: y must be finite"
%! };
%! for c = 1:rows (cases)
%!   try
%!     G = gausssum_tol (cases{c, 1}{:});
%!     error ("case %d: no error", c);
%!   catch err
%!     assert (err.identifier, cases{c, 2});
%!     assert (strncmp (err.message, cases{c, 3}, numel (cases{c, 3})), err.message);
%!   end
%! end
%! try
%!   [G, info, extra] = gausssum_tol (q, x, y);
%!   error ("no error");
%! catch err
%!   assert (err.identifier, "erfcsum:nargin");
%!   assert (err.message, "gausssum_tol: at most 2 outputs: G and info");
%! end
