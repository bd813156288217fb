## octave-cli run_test.m MEXDIR FILE: runs the %! tests of FILE with the MEX
## of MEXDIR on the path; exits non-zero on a failure or when FILE has none.
args = argv ();
addpath (args{1});
[n, nmax] = test (args{2}, "quiet", stdout);
printf ("%s: %d passed, %d failed\n", args{2}, n, nmax - n);
exit (n != nmax || nmax == 0);
