## Tests of erfcsum_tol: accuracy against the direct sums, shapes, classes,
## options and messages.
function tol_test ()
end

%!function [E, G] = direct (q, x, y)
%!  ## q W x N; E and G W x M
%!  d = y(:).' - x(:);
%!  E = q * erfc (d);
%!  G = q * exp (-d .^ 2);
%!endfunction

## E and G within tol * sum(abs(q)) of the direct sums, row by row.
%!test
%! rand ("seed", 9); randn ("seed", 9);
%! cases = {  # N, M, layout, W
%!   2000, 1500, "dense", 1
%!   800, 700, "sparse", 1
%!   900, 600, "clustered", 1
%!   600, 400, "offset", 1
%!   500, 300, "dense", 3
%!   1, 200, "dense", 1
%!   300, 1, "dense", 1
%! };
%! for c = 1:rows (cases)
%!   [N, M, layout, W] = cases{c, :};
%!   switch (layout)
%!     case "dense",     x = 100 * rand (1, N);  y = 100 * rand (1, M);
%!     case "sparse",    x = 1e5 * rand (1, N);  y = 1e5 * rand (1, M);
%!     case "clustered", x = 40 * randi (5, 1, N) + rand (1, N);  y = 40 * randi (5, 1, M) + rand (1, M);
%!     case "offset",    x = 1e6 + 30 * rand (1, N);  y = 1e6 + 30 * rand (1, M);
%!   end
%!   q = randn (W, N);
%!   [D, H] = direct (q, x, y);
%!   for tol = [1e-3 1e-8 1e-12]
%!     [E, G] = erfcsum_tol (q, x, y, tol);
%!     scale = sum (abs (q), 2);
%!     assert (max (abs (E - D), [], 2) <= tol * scale, sprintf ("case %d, tol %g: E", c, tol));
%!     assert (max (abs (G - H), [], 2) <= tol * scale, sprintf ("case %d, tol %g: G", c, tol));
%!   end
%! end

## The default tol is 1e-10; the Gaussian is the derivative's partner:
## dE/dy = -2/sqrt(pi) G, checked by a central difference.
%!test
%! x = linspace (0, 5, 300);  q = cos (x);  y = [0.3 2.2 4.9];
%! [E, G] = erfcsum_tol (q, x, y);
%! [D, H] = direct (q, x, y);
%! assert (max (abs (E - D)) <= 1e-10 * sum (abs (q)));
%! d = 1e-5;
%! slope = (erfcsum_tol (q, x, y + d) - erfcsum_tol (q, x, y - d)) / (2 * d);
%! assert (slope, -2 / sqrt (pi) * G, 1e-6 * sum (abs (q)));

## E and G take the shape of y; with W rows of weights they are W x M.
%!test
%! x = [0 1 2];  q = [1 -1 2];
%! cases = {  # q, y, size of E
%!   q,           [0.5 1.5],        [1 2]
%!   q,           [0.5; 1.5],       [2 1]
%!   q',          [0.5 1.5],        [1 2]
%!   q,           0.5,              [1 1]
%!   [q; 2 * q],  [0.5; 1.5; 3],    [2 3]
%!   q,           zeros(1, 0),     [1 0]
%!   q,           zeros(0, 1),     [0 1]
%!   q,           [],               [0 0]
%!   [q; q],      [],               [2 0]
%!   zeros(0, 3), [0.5 1.5],        [0 2]
%! };
%! for c = 1:rows (cases)
%!   [E, G] = erfcsum_tol (cases{c, 1}, x, cases{c, 2});
%!   assert (isequal (size (E), cases{c, 3}), sprintf ("case %d", c));
%!   assert (isequal (size (G), cases{c, 3}), sprintf ("case %d", c));
%!   assert (isa (E, "double") && isreal (E) && ! issparse (E));
%! end
%! ## No sources: every sum is 0, as the direct sum says.
%! assert (erfcsum_tol ([], [], [1 2 3]), [0 0 0]);
%! assert (erfcsum_tol (zeros (2, 0), zeros (1, 0), [1; 2]), zeros (2, 2));

## Any real numeric class (and logical, and sparse) counts at its double value.
%!test
%! x = [0 1 2 7];  q = [1 2 0 1];  y = [-0.49 0.49 3];
%! want = erfcsum_tol (q, x, y, 1e-12);
%! for cls = {"single", "int8", "uint8", "int16", "uint16", "int32", "uint32", "int64", "uint64"}
%!   f = str2func (cls{1});
%!   assert (erfcsum_tol (f (q), f (x), y, 1e-12), want, 1e-13);
%!   assert (erfcsum_tol (q, x, f ([0 1 3]), 1e-12), erfcsum_tol (q, x, [0 1 3], 1e-12), 1e-13);
%! end
%! assert (erfcsum_tol (logical (q), x, y, 1e-12), erfcsum_tol (double (logical (q)), x, y, 1e-12));
%! assert (erfcsum_tol (sparse (q), sparse (x), sparse (y), 1e-12), want);
%! ## Concatenated in their class, int32 points once lost the targets' fractions.
%! assert (erfcsum_tol ([1 1], int32 ([0 0]), [-0.49 0.49], 1e-12), 2 * erfc ([-0.49 0.49]), 1e-12);

## What ran, and the options.
%!test
%! x = 10 * rand (1, 500);  q = randn (1, 500);  y = 10 * rand (1, 300);
%! [E, ~, info] = erfcsum_tol (q, x, y, 1e-9, "Method", "series", "Threads", 2);
%! assert (info.method, "series");
%! assert (info.bound <= 1e-9);
%! assert (all (isfield (info, {"p", "h", "w", "n", "seconds"})));
%! assert (info.threads, 2);
%! assert (E, erfcsum_tol (q, x, y, 1e-9, "method", "SERIES"), 1e-9 * sum (abs (q)));

## Threads 0, 'auto' and none at all leave the count to the library, which
## keeps a small call on the calling thread; a sparse tol counts at its value.
%!test
%! x = 10 * rand (1, 3000);  q = randn (1, 3000);  y = 10 * rand (1, 2000);
%! want = erfcsum_tol (q, x, y, 1e-9);
%! assert (want, erfcsum_tol (q, x, y, 1e-9, "Threads", 1));
%! [~, ~, info] = erfcsum_tol (q, x, y, 1e-9);
%! assert (info.threads, 1);
%! for threads = {0, "auto", "AUTO", 2, sparse(3)}
%!   assert (erfcsum_tol (q, x, y, 1e-9, "Threads", threads{1}), want, 1e-9 * sum (abs (q)));
%! end
%! assert (erfcsum_tol (q, x, y, sparse (1e-9)), want);

## Without the compiled files, erfcsum_tol, gausssum_tol and erfcsum_params
## say how to build them.
%!test
%! d = tempname ();
%! mkdir (d);
%! mkdir (fullfile (d, "private"));  # the .m files alone, as an install without compiled files has them
%! here = fileparts (which ("erfcsum_params"));
%! copyfile (fullfile (here, "*.m"), d);
%! copyfile (fullfile (here, "private", "*.m"), fullfile (d, "private"));
%! addpath (d);
%! unwind_protect
%!   cases = {  # name, call, start of the message
%!     "erfcsum_tol",    @() erfcsum_tol (1, 0, 1),         "erfcsum_tol: the compiled erfcsum_tol is missing"
%!     "gausssum_tol",   @() gausssum_tol (1, 0, 1),        "gausssum_tol: the compiled gausssum_tol is missing"
%!     "erfcsum_params", @() erfcsum_params (1e-8, 10, 1),  "erfcsum_params: the MEX file private/erfcsum_engine is missing"
%!   };
%!   for c = 1:rows (cases)
%!     [name, call, message] = cases{c, :};
%!     assert (strcmp (fileparts (which (name)), d), name);
%!     try
%!       call ();
%!       error ("%s: no error", name);
%!     catch err
%!       assert (err.identifier, "erfcsum:noMex");
%!       assert (strncmp (err.message, message, numel (message)), err.message);
%!     end
%!   end
%! unwind_protect_cleanup
%!   rmpath (d);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (d, "s");
%! end_unwind_protect

## Every bad call gets a message of erfcsum_tol's own, with an identifier.
%!test
%! x = [0 1 2];  q = [1 2 3];  y = [0.5 1.5];
%! cases = {
%!   {q, x},                          "erfcsum:nargin",       "needs q, x and y"
%!   {q, x, y, 1e-14},                "erfcsum:badTol",       "tol must be a real scalar in [1e-13, 1)"
%!   {q, x, y, 1},                    "erfcsum:badTol",       "tol must be"
%!   {q, x, y, [1e-6 1e-6]},          "erfcsum:badTol",       "tol must be"
%!   {q, x, y, 1e-6i},                "erfcsum:badTol",       "tol must be"
%!   {q, x, y, NaN},                  "erfcsum:badTol",       "tol must be"
%!   {q, x, y, 1e-6, "Method"},       "erfcsum:badOption",    "name-value pairs"
%!   {q, x, y, 1e-6, "Colour", 1},    "erfcsum:badOption",    "unknown option 'Colour'"
%!   {q, x, y, 1e-6, 3, 1},           "erfcsum:badOption",    "name-value pairs"
%!   {q, x, y, "Method", "fast"},     "erfcsum:badMethod",    "Method must be 'auto', 'series'"
%!   {q, x, y, "Method", 1},          "erfcsum:badMethod",    "Method must be a name"
%!   {q, x, y, "Threads", -1},        "erfcsum:badThreads",   "Threads must be a whole number"
%!   {q, x, y, "Threads", 1025},      "erfcsum:badThreads",   "Threads must be a whole number"
%!   {q, x, y, "Threads", "many"},    "erfcsum:badThreads",   "to 1024, or 'auto'"
%!   {q, x, y, "Threads", 2.5},       "erfcsum:badThreads",   "Threads must be a whole number"
%!   {q, x, y, "Threads", "2"},       "erfcsum:badThreads",   "Threads must be a whole number"
%!   {[1 2], x, y},                   "erfcsum:sizeMismatch", "q must hold numel(x) weights"
%!   {ones(2, 2), x, y},             "erfcsum:sizeMismatch", "q must hold numel(x) weights"
%!   {q, [0 1; 2 3], y},              "erfcsum:notVector",    "x must be a vector"
%!   {q, x, ones(2, 2)},             "erfcsum:notVector",    "y must be a vector"
%!   {q, x, ones(1, 1, 2)},          "erfcsum:notVector",    "y must be a vector"
%!   {"abc", x, y},                   "erfcsum:notReal",      "q must be real numeric"
%!   {q, {0, 1, 2}, y},               "erfcsum:notReal",      "x must be real numeric"
%!   {q, x, [1i 2]},                  "erfcsum:notReal",      "y must be real numeric"
%!   {[1 NaN 3], x, y},               "erfcsum:notFinite",    "q must be finite"
%!   {q, [0 Inf 2], y},               "erfcsum:notFinite",    "x must be finite"
%!   {q, x, [NaN 1]},                 "erfcsum:notFinite",    "y must be finite"
%!   {q, [-1e308 0 1e308], y},        "erfcsum:tooLarge",     "exceeds the range of double"
%! };
%! for c = 1:rows (cases)
%!   try
%!     E = erfcsum_tol (cases{c, 1}{:});
%!     error ("case %d: no error", c);
%!   catch err
%!     assert (strcmp (err.identifier, cases{c, 2}), sprintf ("case %d: %s %s", c, err.identifier, err.message));
%!     assert (strncmp (err.message, "erfcsum_tol: ", 13), sprintf ("case %d: %s", c, err.message));
%!     assert (! isempty (strfind (err.message, cases{c, 3})), sprintf ("case %d: %s", c, err.message));
%!   end
%! end

## With weights >= 0 every E lies in [0, 2*sum(q)] and every G >= 0, at a
## loose tol too: targets far right of all sources (E and G near 0), far
## left (E near 2*sum(q)) and among them, for every method.
%!test
%! rand ("seed", 3);
%! x = [100 * rand(1, 2000), 1e4 + rand(1, 50)];  q = rand (1, 2050);  q(1:3:end) = 0;
%! y = [-60 + 10 * rand(1, 300), 100 * rand(1, 300), 100 + 20 * rand(1, 300), 1e4 + 1 + 10 * rand(1, 300)];
%! for method = {"auto", "series", "windowed", "direct", "mixed"}
%!   for tol = [1e-3 1e-6 1e-10]
%!     [E, G] = erfcsum_tol (q, x, y, tol, "Method", method{1});
%!     where = sprintf ("%s, tol %g", method{1}, tol);
%!     assert (all (E >= 0 & E <= 2 * sum (q)), where);
%!     assert (all (G >= 0), where);
%!   end
%! end

## Ctrl-C (SIGINT, sent here half a second into a call of some minutes)
## ends the call with erfcsum:interrupted, and the session goes on.
%!test
%! x = 100 * rand (1, 2e5);  q = randn (1, 2e5);
%! system (sprintf ("(sleep 0.5; kill -INT %d) &", getpid ()));
%! try
%!   E = erfcsum_tol (q, x, x, 1e-10, "Method", "direct");
%!   error ("the call was not interrupted");
%! catch err
%!   assert (err.identifier, "erfcsum:interrupted");
%!   assert (err.message, "erfcsum_tol: interrupted");
%! end
%! assert (erfcsum_tol ([1 2], [0 1], 0.5, 1e-12), erfc (0.5) + 2 * erfc (-0.5), 1e-12);

## Clearing the compiled files ends their kept threads and memory (a crash
## or a hang would end the test here); the next calls start them again.
%!test
%! x = 100 * rand (1, 2e5);  q = randn (1, 2e5);
%! a = erfcsum_tol (q, x, x, 1e-10, "Threads", 4);
%! g = gausssum_tol (q, x, x, 1e-10, "Threads", 3);
%! clear functions
%! assert (erfcsum_tol (q, x, x, 1e-10, "Threads", 4), a, 2e-10 * sum (abs (q)));
%! assert (gausssum_tol (q, x, x, 1e-10, "Threads", 3), g, 2e-10 * sum (abs (q)));
