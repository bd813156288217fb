## The calls that once cost hours or gigabytes, each timed: the ten-input
## erfcsum with every coefficient 0 and with too small an rx, p = 0 with
## h = 1e308, erfcsum_params and erfcsum_tol at spreads of 1e7 to 1e8, an
## integer class, and weights so large that a moment overflows.
## Run:  octave-cli bench/helper_costs.m [MEXDIR]
run (fullfile (fileparts (mfilename ("fullpath")), "mex_path.m"));
M = 1000;
tic; E = erfcsum(2,M,[1 1],[0 5792],linspace(1,5000,M),23170,1e300/(5800*4*23170),0.5,1,Inf); printf('example 1: %.3f s, E(1:2) = %g %g\n', toc, E(1), E(2));
rx=1/(2*268435455)*1.0000001;
try, tic; E = erfcsum(2,1,[1 1],[0 1],0.5,0,0.1,rx,1,Inf); catch e, printf('example 2: %.3f s: %s\n', toc, e.message); end
tic; E1 = erfcsum(5,3,ones(1,5),0:4,[0.5 2 3.7],0,1e308,0.5,1,4); printf('p = 0, h = 1e308: %s (%.3f s)\n', mat2str(E1), toc);
tic; [p,h,rx,n] = erfcsum_params(1e-7, 1e7, 1e5, 1e5); printf('erfcsum_params(1e-7,1e7,1e5,1e5): %.1f ms\n', 1e3*toc);
tic; E = erfcsum_tol([1 1],[0 3e7],0,1e-8); printf('erfcsum_tol([1 1],[0 3e7],0,1e-8) = %g in %.2f ms\n', E, 1e3*toc);
try, tic; erfcsum_params(1e-7, 1e8, 1e5, 1e5); catch e, printf('spread 1e8: %.1f ms: %s\n', 1e3*toc, e.message); end
E = erfcsum_tol([1 1],int32([0 0]),[-0.49 0.49],1e-12); printf('int32 x: error %.2g\n', max(abs(E - 2*erfc([-0.49 0.49]))));
try, E = erfcsum(2,1,[1e308 1e308],[0 1],0.5,20,0.1,0.5,1,4), catch e, disp(e.message), end
