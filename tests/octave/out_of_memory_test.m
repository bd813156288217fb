## Run under a 1 GB address-space limit (ulimit -v): the first call's two
## moment tables of 0.6 GB each cannot both be had.
function out_of_memory_test ()
end

%!test
%! a = {3, 2, [1 2 3], [0 1 2], [0.5 1.5], 20, 0.1, 0.5, 1, 4};
%! want = erfcsum (a{:});
%! huge = a;  huge{8} = 5.3e-7;     # K = 1.9e6 intervals
%! half = a;  half{8} = 9.1e-7;     # two tables of 0.35 GB: fit only if
%!                                  # nothing of the failed call is kept
%! for k = 1:2
%!   try
%!     E = erfcsum (huge{:});
%!     error ("the call did not fail");
%!   catch err
%!     assert (err.message, "erfcsum: Not enough memory for the interval tables.");
%!   end
%!   assert (size (erfcsum (half{:})), [1 2]);
%!   assert (erfcsum (a{:}), want);
%! end

## Results the host cannot allocate (100 rows of weights at 2e6 targets:
## 1.6 GB) fail with erfcsum_tol's identifier, not as an undefined E; the
## next call has its memory back.
%!test
%! x = [0 1 2];  y = zeros (1, 2e6);
%! for k = 1:2
%!   try
%!     E = erfcsum_tol (ones (100, 3), x, y);
%!     error ("the call did not fail");
%!   catch err
%!     assert (err.identifier, "erfcsum:outOfMemory");
%!     assert (strncmp (err.message, "erfcsum_tol: not enough memory", 30), err.message);
%!   end
%!   assert (size (erfcsum_tol (ones (10, 3), x, y)), [10 2e6]);
%! end
