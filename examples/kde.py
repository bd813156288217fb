"""Gaussian kernel density and Nadaraya-Watson regression through G.

The Gaussian kernel of bandwidth h,

    K(u) = exp(-u**2 / (2 h**2)) / (h sqrt(2 pi)),

is exp(-((y - x) / s)**2) / (h sqrt(2 pi)) with s = h sqrt(2): the sum G
of erfcsum_tol on x / s and y / s. So, at M points in time linear in
N + M,

    density(y)    = G(y; q = 1) / (N h sqrt(2 pi))
    regression(y) = G(y; q = v) / G(y; q = 1)

both rows of weights in one call. Run it:

    PYTHONPATH=build/python /usr/bin/python3 examples/kde.py
"""
import math
import time

import numpy as np

import erfcsum


def kde(samples, points, h, tol=1e-10, threads=1):
    """The Gaussian kernel density estimate of `samples`, bandwidth h, at
    `points`; every value within tol / (h sqrt(2 pi)) of the exact one."""
    samples = np.asarray(samples, dtype=np.float64).ravel()
    s = h * math.sqrt(2)
    _, G = erfcsum.erfcsum_tol(np.ones(samples.size), samples / s, np.ravel(points) / s, tol,
                               gauss=True, threads=threads)
    return (G / (samples.size * h * math.sqrt(2 * math.pi))).reshape(np.shape(points))


def nadaraya_watson(x, v, points, h, tol=1e-10, threads=1):
    """The kernel-weighted mean of the values v observed at x, bandwidth
    h, at `points`. The two sums are each within tol * sum of their |q|:
    where the data are far (the denominator below about tol * N), the
    ratio carries no digits."""
    x = np.asarray(x, dtype=np.float64).ravel()
    v = np.asarray(v, dtype=np.float64).ravel()
    s = h * math.sqrt(2)
    _, G = erfcsum.erfcsum_tol(np.vstack([v, np.ones_like(v)]), x / s, np.ravel(points) / s, tol,
                               gauss=True, threads=threads)
    return (G[0] / G[1]).reshape(np.shape(points))


if __name__ == "__main__":
    rng = np.random.default_rng(0)
    N, M, h = 1_000_000, 1_000_000, 0.05
    samples = np.concatenate([rng.normal(0, 1, N // 2), rng.normal(4, 0.5, N // 2)])
    grid = np.linspace(-4, 7, M)
    start = time.perf_counter()
    f = kde(samples, grid, h)
    took = time.perf_counter() - start
    print(f"density of {N} samples at {M} points in {took:.3f} s; "
          f"integral {f.sum() * (grid[1] - grid[0]):.6f}")
    k = rng.integers(0, M, 20)
    d = (grid[k][:, None] - samples[None, :]) / h
    exact = np.exp(-0.5 * d * d).sum(axis=1) / (N * h * math.sqrt(2 * math.pi))
    print(f"largest error on 20 points against the direct sum: {np.max(np.abs(f[k] - exact)):.2g}")

    x = rng.random(N) * 10
    v = np.sin(x) + 0.1 * rng.standard_normal(N)
    start = time.perf_counter()
    m = nadaraya_watson(x, v, grid[(grid > 0.5) & (grid < 9.5)], 0.1)
    print(f"Nadaraya-Watson at {m.size} points in {time.perf_counter() - start:.3f} s; "
          f"largest distance from sin: {np.max(np.abs(m - np.sin(grid[(grid > 0.5) & (grid < 9.5)]))):.3f}")
