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
