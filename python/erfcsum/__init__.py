"""Fast weighted sums of the complementary error function and the Gaussian.

    E[j] ~ sum_i q[i] * erfc(y[j] - x[i])
    G[j] ~ sum_i q[i] * exp(-(y[j] - x[i])**2)

for N sources x with weights q and M targets y, in time linear in N + M.

erfcsum_tol(q, x, y, tol=1e-10, gauss=False, method='auto', threads=1)
    E (and G when gauss) with every value within tol * sum(abs(q)) of the
    exact sum; tol in [1e-14, 1). q may be a W x N array: W rows of weights,
    E and G then W x M. x, y and q may be any array-likes of real numbers;
    contiguous float64 arrays are not copied (q of W > 1 rows: when in
    Fortran order). method: 'auto', 'series', 'windowed' or 'direct';
    threads: how many threads to use. The GIL is released while it runs.
    Bad calls raise ValueError, TypeError or MemoryError.

erfcsum(N, M, q, x, y, p, h, rx, r, n)
    The ten-input form with every parameter in your hands, bit for bit the
    results of the Octave and MATLAB MEX erfcsum.

erfcsum.distributed.erfcsum_tol_sharded runs erfcsum_tol on a Dask cluster.
"""
from ._erfcsum import erfcsum, erfcsum_tol

__all__ = ["erfcsum", "erfcsum_tol"]
