## erfcsum demo: a sum over 100,000 sources at 100,000 targets, checked
## against the direct sum q * erfc(y - x.') on a sample of targets.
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
p = 20;  h = 0.1;  rx = 0.5;  n = 4;

tic;
E = erfcsum (N, M, q, x, y, p, h, rx, 1, n);
t_fast = toc;

## The direct sum costs N*M erfc calls: time it on a sample and scale.
S = 500;
j = randperm (M, S);
D = zeros (1, S);
tic;
for c = 1:50:S                # in chunks, so memory stays small
  k = c:min (c + 49, S);
  D(k) = q * erfc (y(j(k)) - x.');
end
t_direct = toc * M / S;

## The same sum to a stated accuracy: the helper picks cheaper parameters.
tol = 1e-7;
tic;
E_tol = erfcsum_tol (q, x, y, tol);
t_tol = toc;
[p_t, h_t, rx_t, n_t] = erfcsum_params (tol, x, y);

err = max (abs (E(j) - D));
err_tol = max (abs (E_tol(j) - D));
printf ("erfcsum of %d sources at %d targets (p = %d, h = %g, rx = %g, n = %d)\n",
        N, M, p, h, rx, n);
printf ("  max error on %d sampled targets: %.3g  (%.3g x sum(abs(q)))\n",
        S, err, err / sum (abs (q)));
printf ("  erfcsum:    %8.3f s\n", t_fast);
printf ("  direct sum: %8.3f s (estimated from the sample)\n", t_direct);
printf ("  speedup:    %8.0f x\n", t_direct / t_fast);
printf ("erfcsum_tol (q, x, y, %g): p = %d, h = %.3g, rx = %.3g, n = %d\n",
        tol, p_t, h_t, rx_t, n_t);
printf ("  max error on the sample: %.3g x sum(abs(q)),  %8.3f s,  speedup %.0f x\n",
        err_tol / sum (abs (q)), t_tol, t_direct / t_tol);
