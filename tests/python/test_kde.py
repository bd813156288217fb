"""examples/kde.py against the direct kernel sums."""
import math
import runpy
from pathlib import Path

import numpy as np

example = runpy.run_path(str(Path(__file__).resolve().parents[2] / "examples" / "kde.py"))


def kernel(y, x, h):
    d = (np.ravel(y)[:, None] - x[None, :]) / h
    return np.exp(-0.5 * d * d) / (h * math.sqrt(2 * math.pi))


def test_density_and_regression_are_the_direct_sums():
    rng = np.random.default_rng(13)
    x = rng.normal(0, 2, 700)
    v = np.cos(x) + rng.standard_normal(700)
    points = np.linspace(-5, 5, 60).reshape(6, 10)
    for h in (0.03, 0.4, 3.0):
        K = kernel(points, x, h)
        f = example["kde"](x, points, h, tol=1e-12)
        assert f.shape == points.shape
        np.testing.assert_allclose(f.ravel(), K.mean(axis=1), rtol=0, atol=1e-12 / h)
        m = example["nadaraya_watson"](x, v, points, h, tol=1e-12)
        want = (K @ v) / K.sum(axis=1)
        # Where the kernels hold weight enough for the ratio to carry digits.
        near = K.sum(axis=1) * h > 1e-6
        assert near.sum() >= 30
        np.testing.assert_allclose(m.ravel()[near], want[near], rtol=1e-5)
