"""auc_smoothed against its direct formula, finite differences, and its checks."""
import numpy as np
import pytest

import erfcsum

special = pytest.importorskip("scipy.special")


def direct(p, n, sigma):
    return 0.5 * special.erfc((n.ravel()[None, :] - p.ravel()[:, None]) / sigma).mean()


@pytest.fixture
def data():
    rng = np.random.default_rng(11)
    return rng.normal(0.6, 1, 300), rng.normal(0, 1, 200)


def test_two_sets_against_the_direct_sum_and_differences(data):
    p, n = data
    sigma = 0.3
    A, (dp, dn) = erfcsum.auc_smoothed(p, n, sigma)
    assert abs(A - direct(p, n, sigma)) <= 1e-10
    assert dp.shape == p.shape and dn.shape == n.shape
    step = 1e-6
    for k in (0, 17, 299):
        e = np.zeros_like(p)
        e[k] = step
        fd = (direct(p + e, n, sigma) - direct(p - e, n, sigma)) / (2 * step)
        assert abs(dp[k] - fd) <= 1e-7 * abs(fd) + 1e-12
    for k in (0, 199):
        e = np.zeros_like(n)
        e[k] = step
        fd = (direct(p, n + e, sigma) - direct(p, n - e, sigma)) / (2 * step)
        assert abs(dn[k] - fd) <= 1e-7 * abs(fd) + 1e-12
    # Moving every score by the same amount changes nothing.
    assert abs(dp.sum() + dn.sum()) <= 1e-12


@pytest.mark.parametrize("make_labels", [lambda m: m, lambda m: m.astype(np.int64),
                                         lambda m: m.astype(float), lambda m: list(m.astype(int))])
def test_labels_give_the_gradient_in_the_shape_of_the_scores(data, make_labels):
    p, n = data
    rng = np.random.default_rng(12)
    order = rng.permutation(500)
    scores = np.concatenate([p, n])[order].reshape(20, 25)
    mark = (order < 300).reshape(20, 25)
    A, grad = erfcsum.auc_smoothed(scores, make_labels(mark), 0.3)
    A2, (dp, dn) = erfcsum.auc_smoothed(p, n, 0.3)
    assert grad.shape == scores.shape
    assert abs(A - A2) <= 2e-10
    np.testing.assert_allclose(grad[mark], dp[order[order < 300]], rtol=0, atol=1e-12)
    np.testing.assert_allclose(grad[~mark], dn[order[order >= 300] - 300], rtol=0, atol=1e-12)


def test_which_form_is_read():
    s = np.array([0.2, 0.9])
    # Negatives all 0 or 1, as many as the positives: labels, unless told.
    A_labels, g = erfcsum.auc_smoothed(s, [0.0, 1.0], 0.5)
    assert abs(A_labels - direct(s[1:], s[:1], 0.5)) <= 1e-12 and g.shape == (2,)
    A_sets, (dp, dn) = erfcsum.auc_smoothed(s, [0.0, 1.0], 0.5, as_labels=False)
    assert abs(A_sets - direct(s, np.array([0.0, 1.0]), 0.5)) <= 1e-12
    # Other counts: two sets.
    A3, (dp, dn) = erfcsum.auc_smoothed(s, [0, 1, 1], 0.5)
    assert dn.shape == (3,)


@pytest.mark.parametrize("args, kw, error, text", [
    (([1.0], [0.0], 0), {}, ValueError, "sigma must be a positive finite number, not 0"),
    (([1.0], [0.0], -1.0), {}, ValueError, "sigma must be a positive finite number"),
    (([1.0], [0.0], np.inf), {}, ValueError, "sigma must be a positive finite number, not inf"),
    (([1.0], [0.0], [0.1, 0.2]), {}, TypeError, "sigma must be a real number"),
    (([1.0], [0.0], True), {}, TypeError, "sigma must be a real number, not bool"),
    (([], [0.0], 0.1), {}, ValueError, "positives must hold one score at least"),
    (([1.0], [], 0.1), {}, ValueError, "negatives must hold one score at least"),
    (([1.0, np.nan, 2.0], [0.0], 0.1), {}, ValueError, r"positives must be finite \(1 of 3"),
    (([1.0, np.inf], [1, 0], 0.1), {}, ValueError, "scores must be finite"),
    (([1.0, 2.0], [1, 1], 0.1), {}, ValueError, "labels mark no negative score"),
    (([1.0, 2.0], [False, False], 0.1), {}, ValueError, "labels mark no positive score"),
    (([1.0, 2.0], [1, 0, 1], 0.1), dict(as_labels=True), ValueError, "labels has 3 values but scores has 2"),
    (([1.0, 2.0], [1, 2], 0.1), dict(as_labels=True), ValueError, "labels must be 0 or 1"),
    ((["a"], [0.0], 0.1), {}, TypeError, "scores must be an array of real numbers"),
    (([1e300], [0.5], 1e-10), {}, ValueError, "divided by sigma exceed the range"),
    (([1.0], [0.5], 0.1, 1e-20), {}, ValueError, r"^auc_smoothed: tol must be in"),
    (([1.0], [0.5], 0.1), dict(threads=None), TypeError, r"^auc_smoothed: threads must be"),
])
def test_bad_calls(args, kw, error, text):
    with pytest.raises(error, match=text):
        erfcsum.auc_smoothed(*args, **kw)
