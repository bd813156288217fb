"""The Python layer: its checks and messages, what a call reports, the
threads it takes, its kept memory and its help text."""
import inspect
import math
import os
import resource
import subprocess
import sys

import numpy as np
from scipy import special
import pytest

import erfcsum
from erfcsum import _erfcsum

ONE = dict(q=[1.0], x=[0.0], y=[0.0])


def call(**kw):
    args = dict(ONE, **kw)
    return erfcsum.erfcsum_tol(**args)


@pytest.mark.parametrize("kw, error, text", [
    (dict(q=np.ones(999), x=np.ones(1000)), ValueError, "q has 999 values but x has 1000$"),
    (dict(q=np.ones((1000, 3)), x=np.ones(1000)), ValueError,
     r"q is 1000 x 3 \(N x W\); pass q.T, 3 rows of 1000 weights"),
    (dict(q=np.ones((2, 5)), x=np.ones(4)), ValueError, "q is 2 x 5 but x has 4 values"),
    (dict(q=np.ones((1, 2, 2)), x=np.ones(4)), ValueError, "q must be N weights or W x N"),
    (dict(q=2.0, x=[0.0, 1.0]), ValueError, "q has 1 value but x has 2"),
    (dict(y=np.ones((2, 3))), ValueError, "y must be a vector of points, not 2 x 3"),
    (dict(q=np.ma.masked_array([1.0], mask=[True])), TypeError, "q is a masked array"),
    (dict(y=np.ma.masked_array([0.0])), TypeError, "y is a masked array"),
    (dict(x=[[0.0], [1.0, 2.0]]), TypeError, "x must be an array of real numbers"),
    (dict(x=np.array([0.0], dtype=object)), TypeError, "x must be an array of real numbers, not of object"),
    (dict(tol=True), TypeError, "tol must be a real number, not bool"),
    (dict(tol="1e-8"), TypeError, "tol must be a real number, not str"),
    (dict(tol=[1e-8]), TypeError, "tol must be a real number, not list"),
    (dict(tol=float("nan")), ValueError, r"tol must be in \[1e-13, 1\), not nan"),
    (dict(tol=1.0), ValueError, r"tol must be in \["),
    (dict(threads=None), TypeError, "threads must be a whole number or 'auto', not NoneType"),
    (dict(threads=True), TypeError, "threads must be a whole number or 'auto', not bool"),
    (dict(threads=2.0), TypeError, "not float"),
    (dict(threads="many"), ValueError, "threads must be a whole number or 'auto', not 'many'"),
    (dict(threads=1025), ValueError, "threads must be from 0 .* to 1024, not 1025"),
    (dict(gauss=None), TypeError, "gauss must be True or False, not NoneType"),
    (dict(info="yes"), TypeError, "info must be True or False"),
    (dict(method=None), TypeError, "method must be a string"),
    (dict(method="fast"), ValueError, "method must be 'auto', 'series', 'windowed', 'direct' or 'mixed', not 'fast'"),
    (dict(nonsense=1), TypeError, "unexpected keyword argument 'nonsense'"),
    (dict(x=[np.inf]), ValueError, "x must be finite"),
])
def test_bad_arguments(kw, error, text):
    with pytest.raises(error, match=text) as e:
        call(**kw)
    # Short messages, never a dump of the arrays handed over.
    assert len(str(e.value)) < 200


@pytest.mark.parametrize("args, error, text", [
    (([1.0, 2.0], [0.0], [0.0]), ValueError, "q must hold numel"),
    (([1.0], [0.0], [0.0], 1e-16), ValueError, "tol must be"),
    (([1.0], [0.0], [0.0], 1e-10, False, "auto", -1), ValueError, "Threads must be"),
    (([1.0], [0.0], [0.0], 1e-10, False, "fast"), ValueError, "Method must be"),
    ((["a"], [0.0], [0.0]), TypeError, "real numeric"),
])
def test_module_keeps_its_own_checks(args, error, text):
    # Straight to the compiled module, past the Python layer.
    with pytest.raises(error, match=text):
        _erfcsum.erfcsum_tol(*args)


def test_accepted_forms():
    x = np.array([0.0, 1.0, 3.0])
    want = erfcsum.erfcsum_tol([1.0, 2.0, 3.0], x, [0.5, 1.5])
    for q in ([1, 2, 3], np.array([[1.0], [2.0], [3.0]]), np.array([[1.0, 2.0, 3.0]]),
              np.array([1, 2, 3], dtype=np.int8)):
        np.testing.assert_allclose(erfcsum.erfcsum_tol(q, x, [0.5, 1.5]), want, rtol=0, atol=1e-12)
    for tol in (np.float32(1e-6), np.array(1e-6), 1e-6):
        erfcsum.erfcsum_tol([1.0], [0.0], [0.0], tol)
    for threads in (np.int64(2), 0, "auto", "AUTO"):
        erfcsum.erfcsum_tol([1.0], [0.0], [0.0], threads=threads)
    # Rows of weights: a C-ordered W x N array is taken as well as a
    # Fortran one; no rows of weights give empty W x M results.
    Q = np.array([[1.0, 2.0, 3.0], [0.0, 1.0, 0.0]])
    np.testing.assert_array_equal(erfcsum.erfcsum_tol(Q, x, [0.5]), erfcsum.erfcsum_tol(np.asfortranarray(Q), x, [0.5]))
    assert erfcsum.erfcsum_tol(np.zeros((0, 3)), x, [0.5, 1.5]).shape == (0, 2)
    E, G = erfcsum.erfcsum_tol(np.zeros((0, 3)), x, [0.5, 1.5], gauss=True)
    assert G.shape == (0, 2)


def test_info_says_what_ran():
    rng = np.random.default_rng(7)
    x, y, q = 50 * rng.random(3000), 50 * rng.random(2000), rng.standard_normal(3000)
    for method in ("series", "windowed", "direct"):
        E, G, info = erfcsum.erfcsum_tol(q, x, y, 1e-9, gauss=True, method=method, threads=1, info=True)
        assert isinstance(info, erfcsum.SumInfo) and info.method == info["method"] == method
        assert 0 < info.bound <= 1e-9 and info.seconds > 0 and info.threads == 1
        assert (info.p is not None) == (method == "series") == (info.h is not None)
        assert (info.cut is not None) == (method == "windowed")
        # A forced method is costed alone.
        assert [not math.isnan(info.predicted[m]) for m in ("series", "windowed", "direct")] == [
            m == method for m in ("series", "windowed", "direct")]
    E, info = erfcsum.erfcsum_tol(q, x, y, 1e-9, info=True)
    assert info.method in ("series", "windowed", "direct") and E.shape == (2000,)
    series = erfcsum.erfcsum_tol(q, x, y, 1e-9, method="series", info=True)[1]
    assert isinstance(series.p, int) and isinstance(series.n, int) and series.w > 0
    # Nothing to sum: no method ran.
    E, info = erfcsum.erfcsum_tol([], [], [1.0, 2.0], info=True)
    assert info.method is None and info.bound == 0 and E.tolist() == [0.0, 0.0]
    with pytest.raises(AttributeError):
        info.nothing


def _cores_here(omp=None):
    code = "import erfcsum; print(erfcsum.available_threads())"
    env = dict(os.environ)
    env.pop("OMP_NUM_THREADS", None)
    if omp is not None:
        env["OMP_NUM_THREADS"] = omp
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, check=True)
    return int(out.stdout)


def test_available_threads_is_the_affinity_capped_by_omp():
    cores = min(len(os.sched_getaffinity(0)), erfcsum.MAX_THREADS)
    # Under a limit of address space, one thread a GiB of it.
    limit = resource.getrlimit(resource.RLIMIT_AS)[0]
    if limit != resource.RLIM_INFINITY:
        cores = max(1, min(cores, limit >> 30))
    # The first of a list of counts is the process's own; nonsense is no cap.
    for omp, want in ((None, cores), ("1", 1), ("2,1", min(2, cores)), ("0", cores), ("many", cores)):
        assert _cores_here(omp) == want, omp


def test_default_threads_keep_small_calls_alone():
    rng = np.random.default_rng(4)
    x, y, q = rng.uniform(0, 100, 2000), rng.uniform(0, 100, 2000), rng.normal(size=2000)
    for threads in (0, "auto"):
        E, info = erfcsum.erfcsum_tol(q, x, y, threads=threads, info=True)
        assert info.threads == 1
        assert np.array_equal(E, erfcsum.erfcsum_tol(q, x, y, threads=1))
    x, y, q = rng.uniform(0, 100, 200000), rng.uniform(0, 100, 200000), rng.normal(size=200000)
    E, info = erfcsum.erfcsum_tol(q, x, y, info=True)
    assert (info.threads > 1) == (erfcsum.available_threads() > 1)
    E1, one = erfcsum.erfcsum_tol(q, x, y, threads=1, info=True)
    assert np.max(np.abs(E - E1)) <= (info.bound + one.bound) * np.sum(np.abs(q))


def test_release_memory_frees_what_is_kept():
    rng = np.random.default_rng(8)
    x, y, q = 1e4 * rng.random(200000), 1e4 * rng.random(200000), rng.standard_normal(200000)
    erfcsum.erfcsum_tol(q, x, y, 1e-10, method="windowed")
    kept = erfcsum.kept_memory()
    assert 0 < kept <= 2 * erfcsum._erfcsum.MAX_KEPT
    assert erfcsum.release_memory() == kept
    assert erfcsum.kept_memory() == 0
    # And the next call works from fresh memory.
    E = erfcsum.erfcsum_tol(q[:10], x[:10], y[:5], method="direct")
    assert E.shape == (5,)


def test_results_kept_for_reuse_never_share_a_live_array():
    # Result memory let go is handed to later results; an array still held
    # must keep its values whatever the calls after it write.
    rng = np.random.default_rng(9)
    x, y = 100 * rng.random(50000), 100 * rng.random(40000)
    E1, G1 = erfcsum.erfcsum_tol(np.ones(50000), x, y, gauss=True)
    first, gfirst = E1.copy(), G1.copy()
    for k in range(3):
        E, G = erfcsum.erfcsum_tol(rng.standard_normal(50000), x, y, gauss=True)
        assert E.base is not E1.base and not np.shares_memory(E, E1) and not np.shares_memory(G, G1)
        del E, G
    assert np.array_equal(E1, first) and np.array_equal(G1, gfirst)
    del E1, G1
    assert erfcsum.kept_memory() >= 2 * 40000 * 8
    erfcsum.release_memory()
    assert erfcsum.kept_memory() == 0


@pytest.mark.parametrize("f", [erfcsum.erfcsum_tol, erfcsum.erfcsum, erfcsum.auc_smoothed,
                               erfcsum.release_memory, erfcsum.kept_memory, erfcsum.available_threads])
def test_help_shows_the_signature_and_text(f):
    sig = inspect.signature(f)
    doc = inspect.getdoc(f)
    assert doc and len(doc) > 40
    if f is erfcsum.erfcsum_tol:
        assert list(sig.parameters) == ["q", "x", "y", "tol", "gauss", "method", "threads", "info"]
        assert sig.parameters["tol"].default == 1e-10 and sig.parameters["threads"].default == "auto"
        assert "Returns" in doc and "threads" in doc


def test_info_of_the_mixed_sum_has_the_series_and_the_cut():
    # A dense bulk and sparse tails, the mixed sum forced: it runs both.
    rng = np.random.default_rng(10)
    x = np.concatenate([rng.random(20000), 1e5 * rng.random(2000)])
    y = np.concatenate([rng.random(20000), 1e5 * rng.random(2000)])
    q = rng.standard_normal(x.size)
    E, info = erfcsum.erfcsum_tol(q, x, y, 1e-9, method="mixed", info=True)
    assert info.method == "mixed" and info.p is not None and info.cut is not None and info.bound <= 1e-9
    j = rng.choice(y.size, 40, replace=False)
    want = np.array([np.dot(q, special.erfc(y[k] - x)) for k in j])
    assert np.max(np.abs(E[j] - want)) <= info.bound * np.abs(q).sum()
