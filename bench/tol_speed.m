## erfcsum_tol against the ten-input MEX (README defaults) and the direct
## sum at N = M = 1e5 on [0, 100], tol 1e-10; then N = M = 1e6, ten points
## over 1e7, and 1e5 points over 1e6 with the series forced and automatic.
## Every time is the best of a few plain calls whose results stay assigned,
## as a user's would.
## Run:  octave-cli bench/tol_speed.m [MEXDIR]
run (fullfile (fileparts (mfilename ("fullpath")), "mex_path.m"));
rand ("seed", 1); N = 1e5;
x = 100 * rand (1, N); y = 100 * rand (1, N); q = randn (1, N);
E = erfcsum_tol (q, x, y, 1e-10);
K = 30;  tk = zeros (1, K);  tgk = zeros (1, K);  tp = inf;
for k = 1:K                   # E alone and E with G, interleaved
  tic; E = erfcsum_tol (q, x, y, 1e-10); tk(k) = toc;
  tic; [E, G] = erfcsum_tol (q, x, y, 1e-10); tgk(k) = toc;
end
te = min (tk);  teg = min (tgk);
for k = 1:2
  tic; E10 = erfcsum (N, N, q, x, y, 20, 0.1, 0.5, 1, 4); tp = min (tp, toc);
end
s = 1:100; tic; Ed = q * erfc (y(s) - x.'); td = toc * N / 100;
printf ("N = M = 1e5 on [0, 100]: erfcsum_tol %.2f ms, E and G %.2f ms (%.2f times E; median of %d pairs %.2f)\n", ...
        1e3 * te, 1e3 * teg, teg / te, K, median (tgk ./ tk));
printf ("  ten-input MEX %.1f ms (%.0f times erfcsum_tol); direct sum %.1f s (%.0f times; from 100 targets)\n", ...
        1e3 * tp, tp / te, td, td / te);
printf ("  error against the direct sum on 100 targets: %.2g x sum(abs(q))\n", max (abs (E(s) - Ed)) / sum (abs (q)));

rand ("seed", 2);
x6 = 100 * rand (1, 1e6); y6 = 100 * rand (1, 1e6); q6 = randn (1, 1e6);
t6 = inf;
for k = 1:3
  tic; E6 = erfcsum_tol (q6, x6, y6, 1e-10); t6 = min (t6, toc);
end
printf ("N = M = 1e6 on [0, 100]: %.1f ms\n", 1e3 * t6);

x10 = 1e7 * rand (1, 10); y10 = 1e7 * rand (1, 10); q10 = randn (1, 10);
t10 = inf;
for k = 1:5
  tic; E10 = erfcsum_tol (q10, x10, y10); t10 = min (t10, toc);
end
printf ("ten points over 1e7: %.3f ms\n", 1e3 * t10);

xs = 1e6 * rand (1, 1e5); ys = 1e6 * rand (1, 1e5); qs = randn (1, 1e5);
ts = inf;  ta = inf;
for k = 1:5
  tic; Es = erfcsum_tol (qs, xs, ys, 1e-10, 'Method', 'series'); ts = min (ts, toc);
  tic; Ea = erfcsum_tol (qs, xs, ys, 1e-10); ta = min (ta, toc);
end
printf ("1e5 points over 1e6: series %.2f ms (%.1f times over 100), automatic %.2f ms (%.1f times)\n", ...
        1e3 * ts, ts / te, 1e3 * ta, ta / te);
