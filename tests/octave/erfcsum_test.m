## Tests of the erfcsum MEX, run with test("erfcsum_test.m").
## (The function below only exists so that test() accepts the file.)
function erfcsum_test ()
end

%!function args = good ()
%!  args = {3, 2, [1 2 3], [0 1 2], [0.5 1.5], 20, 0.1, 0.5, 1, 4};
%!endfunction

%!function args = with (varargin)
%!  ## good() with the inputs at the given positions replaced
%!  args = good ();
%!  for k = 1:2:numel (varargin)
%!    args{varargin{k}} = varargin{k+1};
%!  end
%!endfunction

%!function msg = message_of (args, nout)
%!  msg = "";
%!  try
%!    switch nout
%!      case 0
%!        erfcsum (args{:});
%!      case 1
%!        E = erfcsum (args{:});
%!      case 2
%!        [E, F] = erfcsum (args{:});
%!    end
%!  catch err
%!    msg = err.message;
%!  end
%!endfunction

## Every message, triggered in the order the inputs are checked; a case
## that fails two checks must get the earlier one.
%!test
%! a = good ();
%! cases = {
%!   a(1:9),                         1, "10 input  arguments required."
%!   [a, {1}],                       1, "10 input  arguments required."
%!   {},                             1, "10 input  arguments required."
%!   a,                              0, "1 output argument  required."
%!   a,                              2, "1 output argument  required."
%!   with(1, [3 3]),                 1, "Input 'N' must be a scalar."
%!   with(1, 3 + 1i),                1, "Input 'N' must be a scalar."
%!   with(1, int32(3)),              1, "Input 'N' must be a scalar."
%!   with(1, single(3)),             1, "Input 'N' must be a scalar."
%!   with(1, []),                    1, "Input 'N' must be a scalar."
%!   with(1, "3"),                   1, "Input 'N' must be a scalar."
%!   with(1, 0.5),                   1, "Input 'N' must be a positive number."
%!   with(1, -3, 3, 0),              1, "Input 'N' must be a positive number."
%!   with(1, NaN),                   1, "Input 'N' must be a positive number."
%!   with(1, -Inf),                  1, "Input 'N' must be a positive number."
%!   with(2, [2; 2]),                1, "Input 'M' must be a scalar."
%!   with(2, 0),                     1, "Input 'M' must be a positive number."
%!   with(2, NaN),                   1, "Input 'M' must be a positive number."
%!   with(3, [1; 2; 3]),             1, "Input 'q' must be a 1 x N vector"
%!   with(3, [1 2 3 4]),             1, "Input 'q' must be a 1 x N vector"
%!   with(1, Inf),                   1, "Input 'q' must be a 1 x N vector"
%!   with(1, 2.7),                   1, "Input 'q' must be a 1 x N vector"
%!   with(4, [0 1]),                 1, "Input 'x' must be a 1 x N vector"
%!   with(4, [0 1 2]', 6, -1),       1, "Input 'x' must be a 1 x N vector"
%!   with(5, [0.5 1.5 2.5]),         1, "Input 'y' must be a 1 x M vector"
%!   with(5, zeros(2, 1)),           1, "Input 'y' must be a 1 x M vector"
%!   with(6, [20 20]),               1, "Input 'p' must be a scalar."
%!   with(6, -1),                    1, "Input 'p' must be a positive integer."
%!   with(6, NaN),                   1, "Input 'p' must be a positive integer."
%!   with(7, {0.1}),                 1, "Input 'h' must be a scalar."
%!   with(7, 0),                     1, "Input 'h' must be a positive number."
%!   with(7, -0.1),                  1, "Input 'h' must be a positive number."
%!   with(8, 0.5i),                  1, "Input 'rx' must be a scalar."
%!   with(8, 0, 7, NaN),             1, "Input 'rx' must be a positive number."
%!   with(9, true),                  1, "Input 'r' must be a scalar."
%!   with(9, 0),                     1, "Input 'r' must be a positive number."
%!   with(10, ones(0, 1)),           1, "Input 'n' must be a scalar."
%!   with(10, -1),                   1, "Input 'n' must be a positive integer."
%!   with(10, NaN),                  1, "Input 'n' must be a positive integer."
%!   ## Inputs of the right shape that the evaluator cannot take as they are.
%!   with(3, int32([1 2 3])),        1, "Input 'q' must be a full real double vector."
%!   with(3, single([1 2 3])),       1, "Input 'q' must be a full real double vector."
%!   with(3, [true false true]),     1, "Input 'q' must be a full real double vector."
%!   with(3, "abc"),                 1, "Input 'q' must be a full real double vector."
%!   with(3, sparse([1 0 3])),       1, "Input 'q' must be a full real double vector."
%!   with(3, [1 2 3i]),              1, "Input 'q' must be a full real double vector."
%!   with(4, int8([0 1 2])),         1, "Input 'x' must be a full real double vector."
%!   with(5, sparse([0.5 0])),       1, "Input 'y' must be a full real double vector."
%!   with(7, Inf),                   1, "Input 'h' must be finite."
%!   with(7, NaN),                   1, "Input 'h' must be finite."
%!   with(8, Inf),                   1, "Input 'rx' must be finite."
%!   with(8, NaN),                   1, "Input 'rx' must be finite."
%!   with(9, Inf),                   1, "Input 'r' must be finite."
%!   with(9, NaN),                   1, "Input 'r' must be finite."
%!   with(3, [1 NaN 3]),             1, "Input 'q' must be finite."
%!   with(3, [-Inf 2 3]),            1, "Input 'q' must be finite."
%!   with(4, [0 NaN 2]),             1, "Input 'x' must be finite."
%!   with(4, [0 1 -Inf]),            1, "Input 'x' must be finite."
%!   with(5, [0.5 Inf]),             1, "Input 'y' must be finite."
%!   with(6, 23171),                 1, "Input 'p' must be at most 23170."
%!   with(6, Inf),                   1, "Input 'p' must be at most 23170."
%!   with(8, 1e-300),                1, "Input 'rx' is too small for the spread of the points."
%!   with(4, [-1e308 0 1e308]),      1, "Input 'rx' is too small for the spread of the points."
%!   ## centres and weight sums alone: 2 * 8 bytes an interval
%!   with(4, [0 1 1], 8, 1.0000001 / (2 * 268435455), 6, 0), 1, "Input 'rx' is too small for the spread of the points."
%!   with(8, 1e-7),                  1, "Inputs 'p' and 'rx' need interval tables over 2 GiB: lower 'p' or raise 'rx'."
%!   with(6, 23170, 7, 1e-4, 8, 1e-4), 1, "Inputs 'p' and 'rx' need interval tables over 2 GiB: lower 'p' or raise 'rx'."
%!   with(7, 0.05, 4, [0 1 1e307], 8, 1e304), 1, "The points, 'rx', 'p' and 'h' are too large together for double precision."
%!   with(8, 1e308),                 1, "The points, 'rx', 'p' and 'h' are too large together for double precision."
%!   with(4, [0 1 1.7e308], 8, 1e307), 1, "The points, 'rx', 'p' and 'h' are too large together for double precision."
%! };
%! for c = 1:rows (cases)
%!   got = message_of (cases{c, 1}, cases{c, 2});
%!   assert (strcmp (got, ["erfcsum: " cases{c, 3}]), sprintf ("case %d: %s", c, got));
%! end

## Calls that pass every check, with the expected result.
%!test
%! x = [0 1 2 3 4];
%! worked = {5, 1, ones(1, 5), x, 2, 0, 0.1, 0.5, 1, 1};
%! cases = {
%!   worked,                                       6
%!   with(1, 2.7, 3, [1 2], 4, [0 1]),             NaN
%!   with(6, 0),                                   NaN
%!   with(6, -0.5),                                NaN
%!   with(10, 0),                                  NaN
%!   with(10, Inf),                                NaN
%!   with(10, 1e12),                               NaN
%!   with(6, 23170),                               NaN
%!   with(3, [-1 0 2]),                            NaN
%!   with(7, 1e150),                               NaN
%!   with(7, 1e300, 6, 0),                         NaN
%!   with(4, [-1e300 0 1e300], 5, [0 1], 8, 1e299, 6, 2),  NaN
%! };
%! for c = 1:rows (cases)
%!   a = cases{c, 1};
%!   E = erfcsum (a{:});
%!   assert (isa (E, "double") && isreal (E) && ! issparse (E));
%!   assert (size (E), [1, fix(a{2})]);
%!   assert (all (isfinite (E)), sprintf ("case %d", c));
%!   if (! isnan (cases{c, 2}))
%!     assert (E, cases{c, 2});
%!   end
%! end

## p = -0.5 truncates to 0 terms, and n beyond the grid takes every interval.
%!test
%! assert (erfcsum (with (6, -0.5){:}), erfcsum (with (6, 0){:}));
%! ## Terms whose coefficient exp(-t^2 h^2) / t is 0 change no bit: with
%! ## h = 0.1 the last nonzero one is t = 271 (p = 136); with h = 1e306
%! ## there is none, and no series argument is formed.
%! assert (erfcsum (with (6, 23170){:}), erfcsum (with (6, 136){:}));
%! assert (erfcsum (with (7, 1e306){:}), erfcsum (with (6, 0){:}));
%! E = erfcsum (5, 3, ones (1, 5), 0:4, [0.5 2 3.7], 0, 1e308, 0.5, 1, 4);
%! assert (E, erfcsum (5, 3, ones (1, 5), 0:4, [0.5 2 3.7], 0, 0.1, 0.5, 1, 4));
%! a = with (10, 2);       # K = 3 for points on [0, 2]
%! assert (erfcsum (with (10, Inf){:}), erfcsum (a{:}));
%! assert (erfcsum (with (10, 1e12){:}), erfcsum (a{:}));

## Against the direct sum q * erfc(y - x.').
%!test
%! rand ("seed", 1); randn ("seed", 1);
%! cases = {  # N, M, sources, targets, p, h, rx, n, tolerance per sum(abs(q))
%!   400, 50, [0 10], [0 10], 20, 0.1, 0.5, 4, 1e-7
%!   1000, 700, [-20 30], [-25 35], 20, 0.1, 0.5, 4, 1e-7
%!   1, 30, [2 2], [-3 7], 20, 0.1, 0.5, 4, 1e-7
%!   500, 1, [0 5], [2 2], 20, 0.1, 0.5, Inf, 1e-7
%!   300, 200, [0 1e4], [0 1e4], 20, 0.1, 0.5, 4, 1e-7
%!   300, 200, [0 20], [0 20], 8, 0.25, 0.5, 2, 1e-3
%! };
%! for c = 1:rows (cases)
%!   [N, M, xs, ys, p, h, rx, n, tol] = cases{c, :};
%!   x = xs(1) + diff (xs) * rand (1, N);
%!   y = ys(1) + diff (ys) * rand (1, M);
%!   q = randn (1, N);
%!   E = erfcsum (N, M, q, x, y, p, h, rx, 1, n);
%!   D = q * erfc (y - x.');
%!   assert (max (abs (E - D)) <= tol * sum (abs (q)), sprintf ("case %d", c));
%! end

## A failed call leaves nothing behind: the next call is as good as ever.
%!test
%! a = good ();
%! want = erfcsum (a{:});
%! for k = 1:50
%!   message_of (with (8, 1e-7), 1);
%!   message_of (with (4, [0 NaN 2]), 1);
%!   assert (erfcsum (a{:}), want);
%! end
