## erfcsum_tol against the ten-input MEX (README defaults) and the direct
## sum at N = M = 1e5 on [0, 100], tol 1e-10; then N = M = 1e6, ten points
## over 1e7, and 1e5 points over 1e6 with the series forced and automatic.
## Run:  octave-cli bench/tol_speed.m [MEXDIR]
1;
function t = timed (f, nout)
  tic;
  if (nout == 2)
    [~, ~] = f ();
  else
    [~] = f ();
  end
  t = toc;
end

args = argv ();
if (numel (args) >= 1)
  addpath (args{1});
else
  addpath (fullfile (fileparts (mfilename ("fullpath")), "..", "build", "mex"));
end
best = @(f, k) min (arrayfun (@(i) f (), 1:k));
rand ("seed", 1); N = 1e5;
x = 100 * rand (1, N); y = 100 * rand (1, N); q = randn (1, N);
erfcsum_tol (q, x, y, 1e-10);
te = best (@() timed (@() erfcsum_tol (q, x, y, 1e-10), 1), 5);
teg = best (@() timed (@() erfcsum_tol (q, x, y, 1e-10), 2), 5);
tp = best (@() timed (@() erfcsum (N, N, q, x, y, 20, 0.1, 0.5, 1, 4), 1), 2);
s = 1:100; tic; Ed = q * erfc (y(s) - x.'); td = toc * N / 100;
E = erfcsum_tol (q, x, y, 1e-10);
printf ("N = M = 1e5 on [0, 100]: erfcsum_tol %.2f ms, E and G %.2f ms (%.2f times E)\n", 1e3 * te, 1e3 * teg, teg / te);
printf ("  ten-input MEX %.1f ms (%.0f times erfcsum_tol); direct sum %.1f s (%.0f times; from 100 targets)\n", ...
        1e3 * tp, tp / te, td, td / te);
printf ("  error against the direct sum on 100 targets: %.2g x sum(abs(q))\n", max (abs (E(s) - Ed)) / sum (abs (q)));
N = 1e6; x = 100 * rand (1, N); y = 100 * rand (1, N); q = randn (1, N);
printf ("N = M = 1e6 on [0, 100]: %.1f ms\n", 1e3 * best (@() timed (@() erfcsum_tol (q, x, y, 1e-10), 1), 3));
x = 1e7 * rand (1, 10); y = 1e7 * rand (1, 10); q = randn (1, 10);
printf ("ten points over 1e7: %.3f ms\n", 1e3 * best (@() timed (@() erfcsum_tol (q, x, y), 1), 5));
x = 1e6 * rand (1, 1e5); y = 1e6 * rand (1, 1e5); q = randn (1, 1e5);
ts = best (@() timed (@() erfcsum_tol (q, x, y, 1e-10, 'Method', 'series'), 1), 3);
ta = best (@() timed (@() erfcsum_tol (q, x, y, 1e-10), 1), 3);
printf ("1e5 points over 1e6: series %.2f ms (%.1f times over 100), automatic %.2f ms (%.1f times)\n", ...
        1e3 * ts, ts / te, 1e3 * ta, ta / te);
