## What a result of 1e7 doubles costs to hand back to Octave, by the way it
## is made: through the MEX API (mxCreateDoubleMatrix, which clears it;
## mxCreateUninitNumericMatrix; mxMalloc then mxSetPr), and through Octave's
## own interface (an NDArray of the dimensions, which Octave fills with
## zeros first; an array of operator new handed to Array, as tol_oct.cpp
## makes its results, with and without transparent huge pages asked for).
## Each writes every value once, as the sums do. Compiled here, in a
## temporary folder, with mkoctfile.  Run:  octave-cli bench/mex_output.m
mex_source = {
  '#include "mex.h"'
  'void mexFunction(int, mxArray* plhs[], int, const mxArray* prhs[]) {'
  '  const int how = (int)mxGetScalar(prhs[0]);'
  '  const size_t n = (size_t)mxGetScalar(prhs[1]);'
  '  mxArray* a;'
  '  if (how == 0) a = mxCreateDoubleMatrix(1, n, mxREAL);'
  '  else if (how == 1) a = mxCreateUninitNumericMatrix(1, n, mxDOUBLE_CLASS, mxREAL);'
  '  else { a = mxCreateDoubleMatrix(0, 0, mxREAL); mxSetPr(a, (double*)mxMalloc(n * 8)); mxSetM(a, 1); mxSetN(a, n); }'
  '  double* p = mxGetPr(a);'
  '  for (size_t i = 0; i < n; ++i) p[i] = (double)i;'
  '  plhs[0] = a;'
  '}'};
oct_source = {
  '#include <octave/oct.h>'
  '#include <sys/mman.h>'
  '#include <cstdint>'
  '#include <memory>'
  'DEFUN_DLD(out_oct, args, , "") {'
  '  const int how = args(0).int_value();'
  '  const octave_idx_type n = args(1).idx_type_value();'
  '  NDArray a;'
  '  double* p;'
  '  if (how == 0) { a = NDArray(dim_vector(1, n)); p = a.fortran_vec(); }'
  '  else {'
  '    p = std::allocator<double>().allocate(n);'
  '    const std::uintptr_t lo = ((std::uintptr_t)p + 4095) & ~(std::uintptr_t)4095;'
  '    const std::uintptr_t hi = (std::uintptr_t)(p + n) & ~(std::uintptr_t)4095;'
  '    if (how == 2 && hi > lo) madvise((void*)lo, hi - lo, MADV_HUGEPAGE);'
  '  }'
  '  for (octave_idx_type i = 0; i < n; ++i) p[i] = (double)i;'
  '  if (how != 0) a = NDArray(Array<double>(p, dim_vector(1, n)));'
  '  return octave_value(a);'
  '}'};
d = tempname ();
mkdir (d);
unwind_protect
  f = fopen (fullfile (d, "out_mex.c"), "w");  fprintf (f, "%s\n", mex_source{:});  fclose (f);
  f = fopen (fullfile (d, "out_oct.cc"), "w");  fprintf (f, "%s\n", oct_source{:});  fclose (f);
  here = pwd ();
  cd (d);
  mkoctfile ("--mex", "-O2", "out_mex.c");
  mkoctfile ("-O2", "out_oct.cc");
  cd (here);
  addpath (d);
  n = 1e7;
  names = {"MEX, mxCreateDoubleMatrix", "MEX, mxCreateUninitNumericMatrix", "MEX, mxMalloc + mxSetPr", ...
           ".oct, NDArray (dims)", ".oct, operator new + Array", ".oct, the same + MADV_HUGEPAGE"};
  t = inf (1, 6);
  for rep = 1:15               # interleaved, the best of each
    for how = 0:2
      tic;  a = out_mex (how, n);  t(how + 1) = min (t(how + 1), toc);  clear a;
      tic;  a = out_oct (how, n);  t(how + 4) = min (t(how + 4), toc);  clear a;
    end
  end
  printf ("a result of %g doubles, made, written once and returned (%d cores):\n", n, nproc ());
  for k = 1:6
    printf ("  %-36s %7.1f ms\n", names{k}, 1e3 * t(k));
  end
unwind_protect_cleanup
  clear out_mex out_oct
  rmpath (d);
  confirm_recursive_rmdir (false, "local");
  rmdir (d, "s");
end_unwind_protect
