## 10,000 random calls of erfcsum, good and bad, in one Octave process: the
## process survives, every error message is one of the known ones, every
## result is a 1 x M real double row.
function random_calls_test ()
end

%!function v = pick_value ()
%!  specials = [NaN, Inf, -Inf, 0, -0, 5e-324, 1e308, -1e308, 2147483647, ...
%!              2147483648, -2147483649, 23170, 23171, 0.5, 1e-300];
%!  if (rand () < 0.3)
%!    v = specials(randi (numel (specials)));
%!  else
%!    v = round (64 * rand () - 16) / randi (4);
%!  end
%!endfunction

%!function a = pick_array ()
%!  shapes = {[1 1], [1 randi(12)], [randi(12) 1], [2 randi(6)], [0 0], [1 0]};
%!  sz = shapes{randi (numel (shapes))};
%!  a = zeros (sz);
%!  for k = 1:numel (a)
%!    a(k) = pick_value ();
%!  end
%!  switch (randi (9))
%!    case 1, a = single (a);
%!    case 2, a = int32 (a);
%!    case 3, a = logical (a != 0 & ! isnan (a));
%!    case 4, a = char (abs (a(isfinite (a))) + 48);
%!    case 5, a = sparse (a(isfinite (a)));
%!    case 6, a = complex (a, 1);
%!    case 7, a = {a};
%!  end
%!endfunction

%!function args = pick_call ()
%!  N = randi (30);  M = randi (30);
%!  args = {N, M, randn(1, N), 20 * rand(1, N), 20 * rand(1, M), randi([0 40]), ...
%!          0.02 * randi(20), 0.125 * randi(16), 1, randi([0 12])};
%!  if (rand () < 0.6)
%!    for k = 1:randi (2)
%!      args{randi (10)} = pick_array ();
%!    end
%!  end
%!  if (rand () < 0.05)            # 0 to 12 inputs
%!    k = randi ([0 12]);
%!    if (k <= 10)
%!      args = args(1:k);
%!    else
%!      args(end+1:k) = {1};
%!    end
%!  end
%!endfunction

%!test
%! known = {"10 input  arguments required.", "1 output argument  required.", ...
%!   "Input 'N' must be a scalar.", "Input 'N' must be a positive number.", ...
%!   "Input 'M' must be a scalar.", "Input 'M' must be a positive number.", ...
%!   "Input 'q' must be a 1 x N vector", "Input 'x' must be a 1 x N vector", ...
%!   "Input 'y' must be a 1 x M vector", "Input 'p' must be a scalar.", ...
%!   "Input 'p' must be a positive integer.", "Input 'h' must be a scalar.", ...
%!   "Input 'h' must be a positive number.", "Input 'rx' must be a scalar.", ...
%!   "Input 'rx' must be a positive number.", "Input 'r' must be a scalar.", ...
%!   "Input 'r' must be a positive number.", "Input 'n' must be a scalar.", ...
%!   "Input 'n' must be a positive integer.", ...
%!   "Input 'N' must be at most 2147483647.", "Input 'M' must be at most 2147483647.", ...
%!   "Input 'q' must be a full real double vector.", ...
%!   "Input 'x' must be a full real double vector.", ...
%!   "Input 'y' must be a full real double vector.", "Input 'h' must be finite.", ...
%!   "Input 'rx' must be finite.", "Input 'r' must be finite.", ...
%!   "Input 'q' must be finite.", "Input 'x' must be finite.", ...
%!   "Input 'y' must be finite.", ...
%!   "Input 'p' must be at most 23170.", ...
%!   "Input 'rx' is too small for the spread of the points.", ...
%!   "Inputs 'p' and 'rx' need interval tables over 2 GiB: lower 'p' or raise 'rx'.", ...
%!   "The points, 'rx', 'p' and 'h' are too large together for double precision.", ...
%!   "Not enough memory for the interval tables."};
%! known = cellfun (@(s) ["erfcsum: " s], known, "UniformOutput", false);
%! rand ("seed", 2026); randn ("seed", 2026);
%! seen = {};  results = 0;
%! for c = 1:10000
%!   args = pick_call ();
%!   nout = 1;
%!   if (rand () < 0.03)
%!     nout = 2 * randi ([0 1]);
%!   end
%!   try
%!     if (nout == 0)
%!       erfcsum (args{:});
%!     elseif (nout == 2)
%!       [E, F] = erfcsum (args{:});
%!     else
%!       E = erfcsum (args{:});
%!     end
%!     assert (nout, 1);
%!     assert (isa (E, "double") && isreal (E) && ! issparse (E));
%!     assert (size (E), [1, fix(args{2})]);
%!     results++;
%!   catch err
%!     if (! any (strcmp (err.message, known)))
%!       error ("call %d: unexpected message: %s", c, err.message);
%!     end
%!     seen{end+1} = err.message;
%!   end
%! end
%! printf ("random calls: 10000, results: %d, distinct messages: %d\n", ...
%!         results, numel (unique (seen)));
