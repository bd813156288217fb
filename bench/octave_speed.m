## erfcsum against the direct sum a user would otherwise write, for N = M
## from 1e3 to 1e6. Run:  octave-cli bench/octave_speed.m [MEXDIR]
##
## The direct sum q * erfc(y - x.') runs in chunks of targets so that memory
## stays bounded; where it would take too long it runs on a sample of
## targets and its time is scaled to all M.
run (fullfile (fileparts (mfilename ("fullpath")), "mex_path.m"));

p = 20;  h = 0.1;  rx = 0.5;  n = 4;  spread = 100;  tol = 1e-7;
budget = 5e7;                 # elements of the direct sum per size
rand ("seed", 3); randn ("seed", 3);
printf ("points uniform on [0, %g], p = %d, h = %g, rx = %g, n = %d\n",
        spread, p, h, rx, n);
printf ("and erfcsum_tol (q, x, y, %g)\n", tol);
printf ("%9s %9s %5s %10s %10s %8s %10s %8s %10s %10s\n", "N", "M", "K",
        "erfcsum s", "direct s", "speedup", "err/sum|q|", "tol s", "speedup",
        "err/sum|q|");
for N = [1e3 1e4 1e5 1e6]
  M = N;
  x = spread * rand (1, N);  q = randn (1, N);  y = spread * rand (1, M);
  K = max (1, ceil ((max ([x y]) - min ([x y])) / (2 * rx)));

  t_fast = Inf;
  for rep = 1:3                # best of three
    tic;  E = erfcsum (N, M, q, x, y, p, h, rx, 1, n);  t_fast = min (t_fast, toc);
  end

  t_tol = Inf;                 # the same sum from a tolerance
  for rep = 1:3
    tic;  E_tol = erfcsum_tol (q, x, y, tol);  t_tol = min (t_tol, toc);
  end

  S = min (M, max (1, floor (budget / N)));   # sampled targets
  j = sort (randperm (M, S));
  chunk = max (1, floor (2e6 / N));
  D = zeros (1, S);
  tic;
  for c = 1:chunk:S
    k = c:min (c + chunk - 1, S);
    D(k) = q * erfc (y(j(k)) - x.');
  end
  t_direct = toc * M / S;

  err = max (abs (E(j) - D)) / sum (abs (q));
  err_tol = max (abs (E_tol(j) - D)) / sum (abs (q));
  note = "";
  if (S < M)
    note = sprintf ("  (direct on %d targets)", S);
  end
  printf ("%9d %9d %5d %10.4f %10.3f %8.0f %10.2e %8.4f %10.0f %10.2e%s\n",
          N, M, K, t_fast, t_direct, t_direct / t_fast, err, t_tol,
          t_direct / t_tol, err_tol, note);
end
