## The engine behind erfcsum_tol on every method, one and three rows of
## weights, E alone and with G, points on and one ulp beside the lines of
## the series' intervals: each result within tol of the direct sum and
## never NaN. Meant to run under valgrind with ERFCSUM_SCRATCH=nan, so that
## a value read before it is written shows as NaN and a block used after
## it is given back shows as an invalid read.
function engine_valgrind_test ()
end

%!function [E, G] = direct (q, x, y)
%!  d = y(:).' - x(:);
%!  E = q * erfc (d);
%!  G = q * exp (-d .^ 2);
%!endfunction

%!function check (q, x, y, tol, method, threads, what)
%!  [D, H] = direct (q, x, y);
%!  scale = sum (abs (q), 2);
%!  E = erfcsum_tol (q, x, y, tol, "Method", method, "Threads", threads);
%!  assert (! any (isnan (E(:))), [what ": E alone holds NaN"]);
%!  assert (max (abs (reshape (E, size (D)) - D), [], 2) <= tol * scale, [what ": E alone"]);
%!  [E, G] = erfcsum_tol (q, x, y, tol, "Method", method, "Threads", threads);
%!  assert (! any (isnan ([E(:); G(:)])), [what ": E or G holds NaN"]);
%!  assert (max (abs (reshape (E, size (D)) - D), [], 2) <= tol * scale, [what ": E"]);
%!  assert (max (abs (reshape (G, size (H)) - H), [], 2) <= tol * scale, [what ": G"]);
%!endfunction

%!function [x, y] = on_lines (w, x, y, lo_ulps, hi_ulps, lo_in_x)
%!  ## The smallest and the largest point lo_ulps and hi_ulps ulps off the
%!  ## lines of width w just beyond the others, some interior lines and
%!  ## their neighbours among both sets.
%!  a = floor (min ([x y]) / w) * w;
%!  b = ceil (max ([x y]) / w) * w;
%!  lo = a + lo_ulps * eps (a);
%!  hi = b + hi_ulps * eps (b);
%!  k = unique (round (linspace (a / w + 1, b / w - 1, 12)));
%!  lines = k * w;
%!  near = [lines, lines - eps(lines), lines + eps(lines)];
%!  x = [x, near(1:2:end)];
%!  y = [y, near(2:2:end)];
%!  if (lo_in_x), x = [lo, x, hi]; else, y = [lo, y, hi]; end
%!endfunction

## Points one ulp either side of the lines of the width the call picks (found
## by asking for it, laying the points and asking again), at the ends of the
## range and inside it, dense enough for rows on every interval and sparse
## enough for rows only where points are, a point one ulp below -0.96875
## and points a few ulps below 1000 among them.
%!test
%! rand ("seed", 3); randn ("seed", 3);
%! v = -0.96875 - eps (0.96875);
%! layouts = {"dense on [-0.97, 60]", [v, v + 1e-3 + 60 * rand(1, 800)], v + 1e-3 + 60 * rand(1, 600);
%!            "dense on [0, 1000]", [1000 - [0 1 2] * eps(1000), 1000 * rand(1, 800)], ...
%!                                  [1000 - eps(1000), 1000 * rand(1, 600)];
%!            "sparse on [0, 1e5]", 1e5 * rand(1, 300), 1e5 * rand(1, 200)};
%! ends = [-1 -1 1; 1 1 0; -1 1 1];  # lo ulps, hi ulps, lo and hi among the sources
%! for c = 1:rows (layouts)
%!   [name, x0, y0] = layouts{c, :};
%!   for tol = [1e-6 1e-12]
%!     for e = 1:rows (ends)
%!       w = 2.5;
%!       for round = 1:3
%!         [x, y] = on_lines (w, x0, y0, ends(e, 1), ends(e, 2), ends(e, 3));
%!         [~, ~, info] = erfcsum_tol (ones (size (x)), x, y, tol, "Method", "series");
%!         if (info.w == w), break; end
%!         w = info.w;
%!       end
%!       W = 1 + 2 * (e == 2);
%!       q = randn (W, numel (x));
%!       ## The direct sum in double errs by a few units of 1e-15 here: tol
%!       ## stays well above it.
%!       for method = {"auto", "series", "windowed", "direct", "mixed"}
%!         check (q, x, y, tol, method{1}, 1 + (W == 3), ...
%!                sprintf ("%s, w %g, ends %d, W %d, %s, tol %g", name, w, e, W, method{1}, tol));
%!       end
%!     end
%!   end
%! end

## Same-sign weights, all points in one interval, at the smallest tol:
## the exact sums are erfc(y) and exp(-y^2) times sum(q), which the direct
## sum in double would miss by more than tol.
%!test
%! x = zeros (1, 3000);
%! q = ones (1, 3000) / 3000;
%! y = linspace (-5, 5, 41);
%! for method = {"auto", "series", "windowed", "direct", "mixed"}
%!   for W = [1 3]
%!     qq = [q; 2 * q; -q](1:W, :);
%!     [E, G] = erfcsum_tol (qq, x, y, 1e-13, "Method", method{1}, "Threads", W);
%!     E1 = erfcsum_tol (qq, x, y, 1e-13, "Method", method{1}, "Threads", W);
%!     s = numel (x) * qq(:, 1);  # all weights of a row are equal
%!     what = sprintf ("equal points, W %d, %s", W, method{1});
%!     assert (! any (isnan ([E(:); G(:); E1(:)])), what);
%!     assert (max (abs ([E - s * erfc(y), E1 - s * erfc(y)]), [], 2) <= 1e-13 * abs (s), what);
%!     assert (max (abs (G - s * exp (-y .^ 2)), [], 2) <= 1e-13 * abs (s), what);
%!   end
%! end

## Weights near the top of the range: finite and within tol.
%!test
%! for method = {"auto", "series", "windowed", "direct", "mixed"}
%!   [E, G] = erfcsum_tol (1e308, 0, [3 10], 1e-10, "Method", method{1});
%!   assert (all (isfinite ([E G])), method{1});
%!   assert (abs (E - 1e308 * erfc ([3 10])) <= 1e-10 * 1e308, method{1});
%!   assert (abs (G - 1e308 * exp (-[9 100])) <= 1e-10 * 1e308, method{1});
%! end
