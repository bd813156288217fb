## erfcsum against the direct sum a user would otherwise write, for N = M
## from 1e3 to 1e6; then the cost of an erfcsum_tol call from Octave against
## the direct sum, the MEX build and Python, and with moving points (below).
## Run:  octave-cli bench/octave_speed.m [MEXDIR]     (half a minute)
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

## The cost of a call from Octave, side by side in one run: erfcsum_tol
## (the .oct build) against the direct sum at N = M = 10, against the MEX
## build of the same binding (MATLAB's, from the MEX folder's sibling
## mex-api/, where cmake puts it) and against Python at 1e3 and 1e7; then
## N = 100 with the points moved a little on every call against the same
## points. Every figure is the minimum of many calls; the machine may be
## shared, so only figures of one run compare.
mexdir = fileparts (which ("erfcsum_tol"));
printf ("\ncalls from Octave, %d cores; erfcsum_tol from %s\n", nproc (), which ("erfcsum_tol"));
## The MEX build under a name of its own, so that both are on the path.
api = fullfile (mexdir, "..", "mex-api", ["erfcsum_tol." mexext()]);
have_api = exist (api, "file") > 0;
if (have_api)
  tmp = tempname ();  mkdir (tmp);
  copyfile (api, fullfile (tmp, ["erfcsum_tol_mex_api." mexext()]));
  addpath (tmp);
end
python = fullfile (mexdir, "..", "python");
have_python = exist (fullfile (python, "erfcsum"), "dir") == 7;

## Python times erfcsum.erfcsum_tol on the same values, read from files.
function t = python_call (python, x, y, q, reps)
  base = tempname ();
  names = {[base ".x"], [base ".y"], [base ".q"]};
  values = {x, y, q};
  for k = 1:3
    f = fopen (names{k}, "w");  fwrite (f, values{k}, "double");  fclose (f);
  end
  code = sprintf (["import time, numpy as np, erfcsum\n" ...
                   "x, y, q = (np.fromfile(f) for f in ('%s', '%s', '%s'))\n" ...
                   "erfcsum.erfcsum_tol(q, x, y, 1e-10)\n" ...
                   "t = 1e9\n" ...
                   "for _ in range(%d):\n" ...
                   "    s = time.perf_counter()\n" ...
                   "    erfcsum.erfcsum_tol(q, x, y, 1e-10)\n" ...
                   "    t = min(t, time.perf_counter() - s)\n" ...
                   "print(repr(t))\n"], names{:}, reps);
  script = [base ".py"];
  f = fopen (script, "w");  fputs (f, code);  fclose (f);
  [status, out] = system (sprintf ("PYTHONPATH='%s' /usr/bin/python3 '%s'", python, script));
  cellfun (@unlink, [names, {script}]);
  t = NaN;
  if (status == 0)
    t = str2double (out);
  end
end

rand ("seed", 7);  randn ("seed", 7);
printf ("%9s %12s %12s %12s %12s %10s %10s\n", "N = M", "erfcsum_tol", "direct", "MEX build", "Python",
        "MEX/oct", "oct/Python");
for N = [10 1e3 1e7]
  x = 100 * rand (1, N);  y = 100 * rand (1, N);  q = randn (1, N);
  reps = max (7, round (3e4 / N));
  E = erfcsum_tol (q, x, y, 1e-10);
  ## Calls in batches, each batch timed (tic and toc tick in about a
  ## microsecond); written out rather than through function handles,
  ## whose own call would count.
  batch = max (1, round (200 / N));
  t_oct = Inf;  t_api = NaN;  t_direct = NaN;  t_python = NaN;
  ## Interleaved, so that each sees the same moments of the machine; but
  ## for large results the MEX build's copies of them (two arrays a call)
  ## leave the next result fewer huge pages, and its calls slow the
  ## .oct file's by half: there each is timed in a loop of its own.
  apart = N >= 1e6;
  if (apart)
    for r = 1:reps
      tic;  E = erfcsum_tol (q, x, y, 1e-10);  t_oct = min (t_oct, toc);
    end
  end
  for r = 1:reps
    if (~ apart)
      tic;  for k = 1:batch, E = erfcsum_tol (q, x, y, 1e-10); end;  t_oct = min (t_oct, toc / batch);
    end
    if (have_api && N > 10)
      tic;  for k = 1:batch, E = erfcsum_tol_mex_api (q, x, y, 1e-10); end
      t_api = min (t_api, toc / batch);
    end
    if (N == 10)
      tic;  for k = 1:batch, D = q * erfc (y - x.'); end;  t_direct = min (t_direct, toc / batch);
    end
  end
  if (have_python && N > 10)
    t_python = python_call (python, x, y, q, max (7, round (1e6 / N)));
  end
  printf ("%9d %10.2f us %10.2f us %10.2f us %10.2f us %10.2f %10.2f\n", N, 1e6 * t_oct, 1e6 * t_direct,
          1e6 * t_api, 1e6 * t_python, t_api / t_oct, t_oct / t_python);
end

## Points moved by about 1e-3 on every call, against the same points; the
## engine's own seconds (info.seconds) say how much of a call is in C++.
N = 100;  K = 3000;
x = 10 * rand (1, N);  y = 10 * rand (1, N);  q = randn (1, N);
dx = 1e-3 * randn (K, N);  dy = 1e-3 * randn (K, N);
printf ("\nN = M = 100 on [0, 10], points moved by about 1e-3 on every call; best of %d calls\n", K);
for gauss = [false true]
  same = Inf;  moved = Inf;
  for k = 1:K
    xk = x + dx(k, :);  yk = y + dy(k, :);
    if (gauss)
      tic;  [E, G] = erfcsum_tol (q, x, y);  same = min (same, toc);
      tic;  [E, G] = erfcsum_tol (q, xk, yk);  moved = min (moved, toc);
    else
      tic;  E = erfcsum_tol (q, x, y);  same = min (same, toc);
      tic;  E = erfcsum_tol (q, xk, yk);  moved = min (moved, toc);
    end
  end
  printf ("  %-7s same points %8.2f us, moved %8.2f us: %.1f times\n", {"E", "E and G"}{gauss + 1},
          1e6 * same, 1e6 * moved, moved / same);
end
## The engine's own seconds: info asks for G too, and the points are moved
## from x and y afresh (a second call on the same moved points would find
## their choice made).
same = Inf;  moved = Inf;
for k = 1:K
  [~, ~, info] = erfcsum_tol (q, x, y);  same = min (same, info.seconds);
  [~, ~, info] = erfcsum_tol (q, x - dx(k, :), y - dy(k, :));  moved = min (moved, info.seconds);
end
printf ("  of which in the engine (info.seconds, E and G): same points %.2f us, moved %.2f us\n",
        1e6 * same, 1e6 * moved);
if (have_api)
  rmpath (tmp);
  confirm_recursive_rmdir (false, "local");
  rmdir (tmp, "s");
end
