## erfcsum demo: sums over 100,000 sources at 100,000 targets, checked
## against the direct sums q * erfc(y - x.') and q * exp(-(y - x.').^2) on
## a sample of targets.
## Run from the repository:  octave-cli examples/demo.m [MEXDIR]
args = argv ();
if (numel (args) >= 1)
  addpath (args{1});
else
  addpath (fullfile (fileparts (mfilename ("fullpath")), "..", "build", "mex"));
end

rand ("seed", 42); randn ("seed", 42);
N = 1e5;  M = 1e5;
x = 100 * rand (1, N);        # sources on [0, 100]
q = randn (1, N);             # weights of either sign
y = 100 * rand (1, M);        # targets

## To a stated accuracy, with the Gaussian sums too.
tol = 1e-10;
erfcsum_tol (q, x, y, tol);   # a first call loads the MEX files
tic;
[E_tol, G_tol, info] = erfcsum_tol (q, x, y, tol);
t_tol = toc;

## The ten-input form, every parameter given.
p = 20;  h = 0.1;  rx = 0.5;  n = 4;
tic;
E = erfcsum (N, M, q, x, y, p, h, rx, 1, n);
t_fast = toc;

## The direct sums cost N*M erfc calls: time them on a sample and scale.
S = 500;
j = randperm (M, S);
D = zeros (1, S);  DG = zeros (1, S);
tic;
for c = 1:50:S                # in chunks, so memory stays small
  k = c:min (c + 49, S);
  D(k) = q * erfc (y(j(k)) - x.');
end
t_direct = toc * M / S;
for c = 1:50:S
  k = c:min (c + 49, S);
  DG(k) = q * exp (-(y(j(k)) - x.') .^ 2);
end

w = sum (abs (q));
printf ("%d sources at %d targets on [0, 100]\n", N, M);
printf ("erfcsum_tol (q, x, y, %g), E and G (%s, p = %d, n = %d):\n", tol, info.method, info.p, info.n);
printf ("  max error on %d sampled targets: E %.3g, G %.3g  (x sum(abs(q)))\n",
        S, max (abs (E_tol(j) - D)) / w, max (abs (G_tol(j) - DG)) / w);
printf ("  %8.4f s,  %.0f times faster than the direct sum of E alone\n", t_tol, t_direct / t_tol);
printf ("erfcsum, ten inputs (p = %d, h = %g, rx = %g, n = %d):\n", p, h, rx, n);
printf ("  max error on the sample: %.3g x sum(abs(q)),  %8.3f s\n", max (abs (E(j) - D)) / w, t_fast);
printf ("direct sum: %8.3f s (estimated from the sample)\n", t_direct);
