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

## Points one ulp below -0.96875 and below 1000, lines of widths without an
## exact reciprocal, dense enough for rows on every interval and sparse
## enough for rows only where points are.
%!test
%! rand ("seed", 3);
%! v = -0.96875 - eps (0.96875);
%! lines = [0.96875 * (-3:40), 2.5 * (0:40), 2.25 * (0:40), 1.5625 * (-8:30)];
%! near = [lines, lines - eps(lines), lines + eps(lines)];
%! layouts = {"dense, one ulp below -0.96875", [v, v + 1e-3 + 60 * rand(1, 1200)], ...
%!                                             v + 1e-3 + 60 * rand(1, 900);
%!            "dense, a few ulps below 1000", [1000 - [0 1 2] * eps(1000), 1000 * rand(1, 800)], ...
%!                                            [1000 - eps(1000), 1000 * rand(1, 700)];
%!            "sparse, on the lines", [near(1:2:end), 1e5 * rand(1, 300)], ...
%!                                    [near(2:2:end), 1e5 * rand(1, 200)];
%!            "lines only", near, near(end:-1:1)};
%! for c = 1:rows (layouts)
%!   [name, x, y] = layouts{c, :};
%!   for W = [1 3]
%!     q = randn (W, numel (x));
%!     ## The direct sum in double errs by a few units of 1e-15 here: tol
%!     ## stays well above it.
%!     for method = {"auto", "series", "windowed", "direct"}
%!       for tol = [1e-6 1e-12]
%!         check (q, x, y, tol, method{1}, 1 + (W == 3), ...
%!                sprintf ("%s, W %d, %s, tol %g", name, W, method{1}, tol));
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
%! for method = {"auto", "series", "windowed", "direct"}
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
%! for method = {"auto", "series", "windowed", "direct"}
%!   [E, G] = erfcsum_tol (1e308, 0, [3 10], 1e-10, "Method", method{1});
%!   assert (all (isfinite ([E G])), method{1});
%!   assert (abs (E - 1e308 * erfc ([3 10])) <= 1e-10 * 1e308, method{1});
%!   assert (abs (G - 1e308 * exp (-[9 100])) <= 1e-10 * 1e308, method{1});
%! end
