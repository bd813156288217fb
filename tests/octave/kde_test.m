## examples/kde.m on a small case, against the direct formulas at every
## target: the mapping of the Gaussian kernel of bandwidth h onto
## erfcsum_tol's sums and the error bounds the example states.
function kde_test ()
end

%!test
%! ## run_test.m has this file as its last argument.
%! args = argv ();
%! example = fullfile (fileparts (make_absolute_filename (args{end})), "..", "..", "examples", "kde.m");
%! rand ("seed", 5);  randn ("seed", 5);
%! x = [3 * rand(1, 150), 5 + randn(1, 100)];
%! v = cos (x) + 0.1 * randn (1, 250);
%! t = [linspace(-1, 8, 60), x(1:5)];
%! evalc ("run (example)");
%! assert (N, 250);
%! K = exp (-(t - x.') .^ 2 / (2 * h ^ 2)) / (h * sqrt (2 * pi));
%! assert (max (abs (f - mean (K, 1))) <= tol / (h * sqrt (2 * pi)));
%! Phi = 0.5 * erfc (-(t - x.') / (h * sqrt (2)));
%! assert (max (abs (F - mean (Phi, 1))) <= tol / 2);
%! ## Where the density is not small the regression is as good as its sums.
%! near = mean (K, 1) > 1e-3;
%! assert (sum (near) > 40);
%! assert (max (abs (m(near) - (v * K(:, near)) ./ sum (K(:, near), 1))) < 1e-7);
