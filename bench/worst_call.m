## The costliest call of the ten-input erfcsum with 1e4 sources: every one
## of p = 23170 terms in use (h = 1e-4), the most intervals the 2 GiB table
## bound then allows (K = 2896, rx = 0.5) and n = Inf, timed at 1 and 4
## targets; the time grows by the difference for each further target.
## Run:  /usr/bin/time -v octave-cli bench/worst_call.m [MEXDIR]
run (fullfile (fileparts (mfilename ("fullpath")), "mex_path.m"));
N = 1e4; x = linspace(0, 2895.9, N); q = ones(1, N);
for M = [1 4]
  y = linspace(0.1, 2895.8, M);
  tic; E = erfcsum(N, M, q, x, y, 23170, 1e-4, 0.5, 1, Inf); t = toc;
  printf('M = %d: %.2f s\n', M, t);
end
