"""The Python module against direct sums, its errors, copies and the GIL."""
import math
import os
import shutil
import subprocess
import tempfile
import threading
import time

import numpy as np
import pytest

import erfcsum

ERFC = np.vectorize(math.erfc)


def direct(q, x, y):
    z = y[None, :] - x[:, None]
    return q @ ERFC(z), q @ np.exp(-z * z)


@pytest.mark.parametrize("layout", ["dense", "sparse", "offset"])
@pytest.mark.parametrize("tol", [1e-4, 1e-10, erfcsum.SMALLEST_TOL])
def test_meets_tol(layout, tol):
    rng = np.random.default_rng(1)
    scale = {"dense": 20, "sparse": 1e6, "offset": 30}[layout]
    x, y = scale * rng.random(400), scale * rng.random(300)
    if layout == "offset":
        x, y = x + 1e6, y + 1e6
    q = rng.standard_normal(400)
    E, G = erfcsum.erfcsum_tol(q, x, y, tol, gauss=True)
    e, g = direct(q, x, y)
    assert np.max(np.abs(E - e)) <= tol * np.abs(q).sum()
    assert np.max(np.abs(G - g)) <= tol * np.abs(q).sum()


def test_every_method_and_threads_agree():
    rng = np.random.default_rng(2)
    x, y, q = 50 * rng.random(3000), 50 * rng.random(2000), rng.standard_normal(3000)
    want = erfcsum.erfcsum_tol(q, x, y, 1e-12, method="direct")
    for method in ["auto", "series", "windowed", "mixed"]:
        for threads in [1, 3]:
            got = erfcsum.erfcsum_tol(q, x, y, 1e-12, method=method, threads=threads)
            assert np.max(np.abs(got - want)) <= 2e-12 * np.abs(q).sum(), (method, threads)


def test_shapes_rows_and_array_likes():
    x, y = [0.0, 1.0, 3.0], [[0.5], [1.5]]
    E = erfcsum.erfcsum_tol([1, 2, 3], x, y)
    assert E.shape == (2, 1)
    Q = np.array([[1.0, 2.0, 3.0], [0.0, -1.0, 1.0]])
    E2 = erfcsum.erfcsum_tol(Q, np.array(x, dtype=np.int32), np.ravel(y))
    assert E2.shape == (2, 2)
    np.testing.assert_allclose(E2[0], np.ravel(E), atol=1e-9)
    # Integer points count at their values, as float64 would.
    a = erfcsum.erfcsum_tol([1, 1], np.array([0, 0], dtype=np.int32), [-0.49, 0.49], 1e-12)
    b = erfcsum.erfcsum_tol([1, 1], [0.0, 0.0], [-0.49, 0.49], 1e-12)
    np.testing.assert_array_equal(a, b)
    assert erfcsum.erfcsum_tol([], [], [1.0, 2.0]).tolist() == [0.0, 0.0]
    assert erfcsum.erfcsum_tol([1.0], [0.0], []).shape == (0,)


@pytest.mark.parametrize("call, error, text", [
    (lambda: erfcsum.erfcsum_tol([1, 2], [0.0], [0.0]), ValueError, "q has 2 values but x has 1"),
    (lambda: erfcsum.erfcsum_tol([1.0], [np.nan], [0.0]), ValueError, "x must be finite"),
    (lambda: erfcsum.erfcsum_tol([1.0], [0.0], [0.0], 1e-16), ValueError, "tol must be"),
    (lambda: erfcsum.erfcsum_tol([1.0], [0.0], [0.0], method="fast"), ValueError, "method must be"),
    (lambda: erfcsum.erfcsum_tol([1.0], [0.0], [0.0], threads=-1), ValueError, "threads must be from 0"),
    (lambda: erfcsum.erfcsum_tol(["a"], [0.0], [0.0]), TypeError, "array of real numbers"),
    (lambda: erfcsum.erfcsum_tol([1j], [0.0], [0.0]), TypeError, "q must be real"),
    (lambda: erfcsum.erfcsum_tol([1.0], np.zeros((1, 1, 1)), [0.0]), ValueError, "x must be a vector of points, not 1 x 1 x 1"),
    (lambda: erfcsum.erfcsum(1, 1, [1.0], [0.0], [0.0], 20, 0.1, 0.5, 1, 4.0) * 0 + erfcsum.erfcsum(
        0, 1, [1.0], [0.0], [0.0], 20, 0.1, 0.5, 1, 4), ValueError, "Input 'N' must be a positive number."),
    (lambda: erfcsum.erfcsum(1, 1, np.array([1], dtype=np.int64), [0.0], [0.0], 20, 0.1, 0.5, 1, 4),
     TypeError, "Input 'q' must be a full real double vector."),
    (lambda: erfcsum.erfcsum(2, 1, [1.0], [0.0], [0.0], 20, 0.1, 0.5, 1, 4), ValueError,
     "Input 'q' must be a 1 x N vector"),
    (lambda: erfcsum.erfcsum(1, 1, [1.0], [0.0], [0.0], 23171, 0.1, 0.5, 1, 4), ValueError,
     "Input 'p' must be at most 23170."),
])
def test_bad_calls(call, error, text):
    with pytest.raises(error, match=text.replace("(", r"\(").replace("'", "'")):
        call()


def test_ten_input_form_is_the_evaluator():
    # The same arithmetic as the MEX: compare with the known values of a
    # small call and with the tolerance form.
    rng = np.random.default_rng(3)
    x, y, q = 10 * rng.random(50), 10 * rng.random(40), rng.standard_normal(50)
    E = erfcsum.erfcsum(50, 40, q, x, y, 20, 0.1, 0.5, 1, 4)
    e, _ = direct(q, x, y)
    assert E.shape == (40,)
    assert np.max(np.abs(E - e)) <= 1e-7 * np.abs(q).sum()
    again = erfcsum.erfcsum(50, 40, q.reshape(1, -1), x, y, 20.0, 0.1, 0.5, 1, 4)
    np.testing.assert_array_equal(E, again)


def test_no_copy_of_contiguous_double():
    # NumPy's allocations are seen by tracemalloc (the engine's own are
    # not): a copy of x or q, 8 MB each here, would show in the peak, as
    # the one of a strided q does.
    import tracemalloc
    n = 1_000_000
    x = np.linspace(0, 10, n)
    y = np.linspace(0, 10, 7)

    def peak(q):
        tracemalloc.start()
        try:
            erfcsum.erfcsum_tol(q, x, y)
            return tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()

    q = np.ones(n)
    strided = np.ones(2 * n)[::2]
    assert not strided.flags.c_contiguous
    assert peak(strided) >= 8 * n
    assert peak(q) < n


def test_gil_is_released():
    rng = np.random.default_rng(4)
    x, y, q = 100 * rng.random(3000), 100 * rng.random(3000), rng.standard_normal(3000)
    ticks = []
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks.append(time.perf_counter())
            time.sleep(0.001)

    t = threading.Thread(target=tick)
    t.start()
    time.sleep(0.01)
    start = time.perf_counter()
    erfcsum.erfcsum_tol(q, x, y, 1e-12, gauss=True, method="direct", threads=1)  # about 0.1 s
    end = time.perf_counter()
    stop.set()
    t.join()
    during = [s for s in ticks if start < s < end]
    assert end - start > 0.02
    assert len(during) >= 3, "no Python thread ran during the call"


@pytest.mark.skipif(not os.environ.get("ERFCSUM_MEX_DIR") or not shutil.which("octave-cli"),
                    reason="needs the MEX and Octave")
def test_ten_input_form_matches_the_mex_bit_for_bit():
    rng = np.random.default_rng(6)
    x, y, q = 30 * rng.random(300), 30 * rng.random(200), rng.standard_normal(300)
    with tempfile.TemporaryDirectory() as d:
        np.savetxt(os.path.join(d, "in.txt"), np.concatenate([q, x, y]), fmt="%.17g")
        script = (f"addpath('{os.environ['ERFCSUM_MEX_DIR']}'); v = load('{d}/in.txt')'; "
                  f"E = erfcsum(300, 200, v(1:300), v(301:600), v(601:800), 16, 0.12, 0.6, 1, 3); "
                  f"f = fopen('{d}/out.bin', 'w'); fwrite(f, E, 'double'); fclose(f);")
        subprocess.run(["octave-cli", "--no-gui", "--quiet", "--eval", script], check=True)
        want = np.fromfile(os.path.join(d, "out.bin"), dtype=np.float64)
        v = np.loadtxt(os.path.join(d, "in.txt"))
    got = erfcsum.erfcsum(300, 200, v[:300], v[300:600], v[600:], 16, 0.12, 0.6, 1, 3)
    assert got.tobytes() == want.tobytes()
