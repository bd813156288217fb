% erfcsum demo: sums over 100,000 sources at 100,000 targets, checked
% against the direct sums q * erfc(y - x.') and q * exp(-(y - x.').^2) on
% a sample of targets.
% Run from the repository:  octave-cli examples/demo.m [MEXDIR]
mexdir = fullfile (fileparts (mfilename ('fullpath')), '..', 'build', 'mex');
if (exist ('OCTAVE_VERSION', 'builtin'))
  args = argv ();
  if (numel (args) >= 1)
    mexdir = args{1};
  end
end
addpath (mexdir);

rand ('seed', 42); randn ('seed', 42);
N = 1e5;  M = 1e5;
x = 100 * rand (1, N);        % sources on [0, 100]
q = randn (1, N);             % weights of either sign
y = 100 * rand (1, M);        % targets

% To a stated accuracy: E alone, and E with the Gaussian sums G, each the
% best of a few calls after a first one that loads the MEX files.
tol = 1e-10;
[E_tol, G_tol] = erfcsum_tol (q, x, y, tol);
t_e = inf;  t_eg = inf;
for k = 1:5
  tic;  E_tol = erfcsum_tol (q, x, y, tol);  t_e = min (t_e, toc);
  tic;  [E_tol, G_tol, info] = erfcsum_tol (q, x, y, tol);  t_eg = min (t_eg, toc);
end

% The ten-input form, every parameter given.
p = 20;  h = 0.1;  rx = 0.5;  n = 4;
tic;
E = erfcsum (N, M, q, x, y, p, h, rx, 1, n);
t_fast = toc;

% The direct sums cost N*M erfc (or exp) calls: time them on a sample of
% targets, in chunks so that memory stays small, and scale to all M.
S = 500;
j = randperm (M, S);
D = zeros (1, S);  DG = zeros (1, S);
tic;
for c = 1:50:S
  k = c:min (c + 49, S);
  D(k) = q * erfc (y(j(k)) - x.');
end
t_direct = toc * M / S;
tic;
for c = 1:50:S
  k = c:min (c + 49, S);
  DG(k) = q * exp (-(y(j(k)) - x.') .^ 2);
end
t_direct_g = toc * M / S;

w = sum (abs (q));
thousands = @(v) regexprep (sprintf ('%.0f', v), '(\d)(?=(\d{3})+$)', '$1,');
fprintf ('%d sources at %d targets on [0, 100]\n', N, M);
fprintf ('erfcsum_tol (q, x, y, %g) (%s, p = %d, n = %d):\n', tol, info.method, info.p, info.n);
fprintf ('  max error on %d sampled targets: E %.3g, G %.3g  (x sum(abs(q)))\n', ...
         S, max (abs (E_tol(j) - D)) / w, max (abs (G_tol(j) - DG)) / w);
fprintf ('  E alone  %8.4f s, %s times faster than the direct sum of E\n', ...
         t_e, thousands (t_direct / t_e));
fprintf ('  E and G  %8.4f s, %s times faster than the direct sums of E and G\n', ...
         t_eg, thousands ((t_direct + t_direct_g) / t_eg));
fprintf ('erfcsum, ten inputs (p = %d, h = %g, rx = %g, n = %d):\n', p, h, rx, n);
fprintf ('  max error on the sample: %.3g x sum(abs(q)),  %8.3f s\n', max (abs (E(j) - D)) / w, t_fast);
fprintf ('direct sums: E %8.3f s, G %8.3f s (estimated from the sample)\n', t_direct, t_direct_g);
