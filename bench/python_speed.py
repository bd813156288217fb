"""erfcsum_tol from Python at N = M = 1e6 on [0, 100], tol 1e-10.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_speed.py
"""
import time

import numpy as np

import erfcsum

rng = np.random.default_rng(1)
N = 10**6
x, y, q = 100 * rng.random(N), 100 * rng.random(N), rng.standard_normal(N)
erfcsum.erfcsum_tol(q, x, y, 1e-10)
best = float("inf")
for _ in range(5):
    start = time.perf_counter()
    erfcsum.erfcsum_tol(q, x, y, 1e-10)
    best = min(best, time.perf_counter() - start)
print(f"N = M = 1e6, erfcsum_tol from Python: {1e3 * best:.1f} ms")
