"""The smoothed AUC of two sets of scores, in time linear in their sizes."""
import math

import numpy as np

from . import _array, _flag, _real, erfcsum_tol

_FN = "auc_smoothed"


def _scores(v, name):
    v = _array(v, name, _FN)
    if v.size == 0:
        raise ValueError(f"{_FN}: {name} must hold one score at least")
    v = np.asarray(v, dtype=np.float64)
    bad = np.count_nonzero(~np.isfinite(v))
    if bad:
        raise ValueError(f"{_FN}: {name} must be finite ({bad} of {v.size} are NaN or infinite)")
    return v


def _is_labels(b, n):
    return b.size == n and (b.dtype.kind == "b" or bool(np.all((b == 0) | (b == 1))))


def auc_smoothed(scores, labels, sigma, tol=1e-10, *, as_labels=None, threads="auto"):
    """Smoothed AUC and its gradient.

        A = 1/(P*Q) * sum_i sum_j 0.5 * erfc((n[j] - p[i]) / sigma)

    the Wilcoxon-Mann-Whitney statistic of P positive scores p against Q
    negative scores n, each step smoothed over a scale sigma; it tends to
    the AUC as sigma goes to 0. It costs time linear in P + Q, through
    erfcsum_tol.

    Two forms:

    auc_smoothed(scores, labels, sigma)
        labels: 0/1 or bool, as many as scores; 1 marks the positives.
        The gradient dA/dscores has the shape of scores.
    auc_smoothed(positives, negatives, sigma)
        The gradient is the pair (dA/dpositives, dA/dnegatives), each of
        the shape of its set.

    The second argument is taken as labels when it is bool, or when it
    holds as many values as the first and all of them are 0 or 1; say
    as_labels=True or False to settle it otherwise.

    Parameters
    ----------
    scores, labels : array_like
        Real finite scores (any shape; not empty) and their labels, or the
        positive and the negative scores.
    sigma : float
        The smoothing scale, positive and finite.
    tol : float, optional
        Bounds the error of A by tol, and of each gradient value by
        tol / (sqrt(pi) * sigma * min(P, Q)).
    as_labels : bool or None, keyword
        Whether the second argument is labels (None: as said above).
    threads : int or 'auto', keyword
        As for erfcsum_tol.

    Returns
    -------
    A : float
    gradient : ndarray, or a pair of them

    Examples
    --------
    >>> import numpy as np, erfcsum
    >>> s = np.array([0.9, 0.2, 0.7, 0.4]); labels = np.array([1, 0, 1, 0])
    >>> A, dA = erfcsum.auc_smoothed(s, labels, 0.1)
    """
    sigma_ = _real(sigma, "sigma", _FN)
    if not (math.isfinite(sigma_) and sigma_ > 0):
        raise ValueError(f"{_FN}: sigma must be a positive finite number, not {sigma_:g}")
    a = _array(scores, "scores", _FN)
    b = _array(labels, "labels", _FN)
    if as_labels is None:
        as_labels = _is_labels(b, a.size)
    elif not _flag(as_labels, "as_labels", _FN):
        pass
    elif b.size != a.size:
        raise ValueError(f"{_FN}: labels has {b.size} values but scores has {a.size}")
    elif not _is_labels(b, a.size):
        raise ValueError(f"{_FN}: labels must be 0 or 1 (or bool)")
    first = _scores(a, "scores" if as_labels else "positives")

    if as_labels:
        mark = np.asarray(b, dtype=bool).reshape(-1)
        flat = first.reshape(-1)
        p, n = flat[mark], flat[~mark]
        if p.size == 0:
            raise ValueError(f"{_FN}: labels mark no positive score (label 1)")
        if n.size == 0:
            raise ValueError(f"{_FN}: labels mark no negative score (label 0)")
    else:
        p = first
        n = _scores(b, "negatives")

    P, Q = p.size, n.size
    with np.errstate(over="ignore"):
        ps, ns = p.reshape(-1) / sigma_, n.reshape(-1) / sigma_
    # A tiny sigma could take them past the range of double, which
    # erfcsum_tol would blame on its x or y.
    if not (np.all(np.isfinite(ps)) and np.all(np.isfinite(ns))):
        raise ValueError(f"{_FN}: the scores divided by sigma exceed the range of double")
    try:
        E, Gp = erfcsum_tol(np.ones(Q), ns, ps, tol, gauss=True, threads=threads)
        _, Gn = erfcsum_tol(np.ones(P), ps, ns, tol, gauss=True, threads=threads)
    except (TypeError, ValueError, MemoryError) as e:
        # What is left to fail is tol, threads or memory: said in our name.
        text = str(e).replace("erfcsum_tol: ", f"{_FN}: ", 1)
        raise type(e)(text) from None
    scale = math.sqrt(math.pi) * P * Q * sigma_
    A = float(1 - E.sum() / (2.0 * P * Q))
    dp, dn = Gp / scale, -Gn / scale
    if as_labels:
        grad = np.empty(first.size)
        grad[mark], grad[~mark] = dp, dn
        return A, grad.reshape(first.shape)
    return A, (dp.reshape(p.shape), dn.reshape(n.shape))
