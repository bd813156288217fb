"""Fast weighted sums of the complementary error function and the Gaussian.

    E[j] ~ sum_i q[i] * erfc(y[j] - x[i])
    G[j] ~ sum_i q[i] * exp(-(y[j] - x[i])**2)

for N sources x with weights q and M targets y, in time linear in N + M.

erfcsum_tol    E (and G) within a stated tolerance; the usual entry.
gausssum_tol   G alone within a stated tolerance.
erfcsum        the ten-input form, bit for bit the Octave and MATLAB MEX.
auc_smoothed   a smoothed AUC of two sets of scores, and its gradient.
release_memory, kept_memory
               the working memory kept between calls.
available_threads
               the cores this process may use (threads='auto').

erfcsum.distributed.erfcsum_tol_sharded runs erfcsum_tol on a Dask cluster.
"""
import numbers
import threading

import numpy as np

from . import _erfcsum
from ._erfcsum import MAX_THREADS, SMALLEST_TOL

__version__ = "1.0.0"
__all__ = ["erfcsum_tol", "gausssum_tol", "erfcsum", "auc_smoothed", "SumInfo", "release_memory",
           "kept_memory", "available_threads", "SMALLEST_TOL", "MAX_THREADS"]

_METHODS = ("auto", "series", "windowed", "direct", "mixed")


class SumInfo(dict):
    """What one erfcsum_tol call ran: a dict whose keys are also attributes.

    method     'series', 'windowed', 'direct' or 'mixed' (None when there
               was nothing to sum: no sources, targets or rows of weights)
    p, h, w, n the series' terms, parameter, interval width and
               neighbours (None unless the series or the mixed sum ran)
    bound      the error bound per unit of sum(abs(q)), rounding included
    cut        the windowed sum's reach (None unless it or the mixed sum
               ran)
    predicted  {'series': s, 'windowed': s, 'direct': s}: the seconds the
               cost model foresaw for each method, NaN where not costed
    seconds    the seconds the call took
    threads    the threads it was allowed
    """

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(name) from None

    def __dir__(self):
        return list(self.keys())

    def __repr__(self):
        items = ", ".join(f"{k}={v!r}" for k, v in self.items())
        return f"SumInfo({items})"


# Checks of the arguments, in Python's terms and with the sizes; the module
# below repeats the essential ones for any caller that goes to it directly.

def _array(a, name, fn):
    if isinstance(a, np.ma.MaskedArray):
        raise TypeError(f"{fn}: {name} is a masked array, whose mask would be ignored; "
                        f"drop the masked values first (e.g. {name}.compressed()) or fill them")
    try:
        a = np.asarray(a)
    except (TypeError, ValueError):
        raise TypeError(f"{fn}: {name} must be an array of real numbers; NumPy makes none "
                        f"of this {type(a).__name__} (rows of unequal lengths?)") from None
    kind = a.dtype.kind
    if kind == "c":
        raise TypeError(f"{fn}: {name} must be real, not {a.dtype}")
    if kind not in "biuf":
        raise TypeError(f"{fn}: {name} must be an array of real numbers, not of {a.dtype}")
    return a


def _shape(a):
    return " x ".join(str(d) for d in a.shape)


def _vector(a, name, fn):
    if a.ndim > 2 or (a.ndim == 2 and 1 not in a.shape and a.size > 0):
        raise ValueError(f"{fn}: {name} must be a vector of points, not {_shape(a)}")


def _rows(q, N, fn):
    """W, the rows of weights in q, for N sources."""
    if q.ndim == 0:
        if N == 1:
            return 1
        raise ValueError(f"{fn}: q has 1 value but x has {N}")
    if q.ndim == 1:
        if q.size == N:
            return 1
        raise ValueError(f"{fn}: q has {q.size} values but x has {N}")
    if q.ndim > 2:
        raise ValueError(f"{fn}: q must be N weights or W x N (W rows of N weights), not {_shape(q)}")
    rows, cols = q.shape
    if (rows == 1 and cols == N) or (cols == 1 and rows == N) or (rows == cols == N == 0):
        return 1
    if cols == N:
        return rows
    if rows == N:
        raise ValueError(f"{fn}: q is {N} x {cols} (N x W); pass q.T, {cols} rows of {N} weights")
    raise ValueError(f"{fn}: q is {rows} x {cols} but x has {N} values; "
                     f"q must hold {N} weights, or be W x {N} (W rows of weights)")


def _real(v, name, fn):
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, (numbers.Real, np.ndarray)):
        raise TypeError(f"{fn}: {name} must be a real number, not {type(v).__name__}")
    a = np.asarray(v)
    if a.ndim != 0:
        raise TypeError(f"{fn}: {name} must be a real number, not an array of {_shape(a)} values")
    if a.dtype.kind not in "iuf":
        raise TypeError(f"{fn}: {name} must be a real number, not of {a.dtype}")
    return float(a)


def _flag(v, name, fn):
    if not isinstance(v, (bool, np.bool_)):
        raise TypeError(f"{fn}: {name} must be True or False, not {type(v).__name__}")
    return bool(v)


def _tol(tol, fn):
    tol = _real(tol, "tol", fn)
    if not SMALLEST_TOL <= tol < 1:
        raise ValueError(f"{fn}: tol must be in [{SMALLEST_TOL:g}, 1), not {tol!r}")
    return tol


def _threads(threads, fn):
    """The count to hand over: 0 for the cores this process may use."""
    if isinstance(threads, str):
        if threads.lower() == "auto":
            return 0
        raise ValueError(f"{fn}: threads must be a whole number or 'auto', not {threads!r}")
    if isinstance(threads, (bool, np.bool_)) or not isinstance(threads, numbers.Integral):
        raise TypeError(f"{fn}: threads must be a whole number or 'auto', not {type(threads).__name__}")
    threads = int(threads)
    if not 0 <= threads <= MAX_THREADS:
        raise ValueError(f"{fn}: threads must be from 0 (the cores this process may use) "
                         f"to {MAX_THREADS}, not {threads}")
    return threads


def _method(method, fn):
    if not isinstance(method, str):
        raise TypeError(f"{fn}: method must be a string, not {type(method).__name__}")
    if method.lower() not in _METHODS:
        raise ValueError(f"{fn}: method must be 'auto', 'series', 'windowed', 'direct' or 'mixed', not {method!r}")
    return method.lower()


def _arguments(q, x, y, tol, method, threads, fn, **flags):
    """The checks erfcsum_tol and gausssum_tol share, in their order (the
    flags, by name, after tol), and q, x and y as float64 in column-major
    order; the flags' values come last, in their order."""
    q, x, y = _array(q, "q", fn), _array(x, "x", fn), _array(y, "y", fn)
    _vector(x, "x", fn)
    _vector(y, "y", fn)
    _rows(q, x.size, fn)
    tol = _tol(tol, fn)
    flags = [_flag(v, name, fn) for name, v in flags.items()]
    method, threads = _method(method, fn), _threads(threads, fn)
    q = np.asarray(q, dtype=np.float64, order="F")
    x = np.asarray(x, dtype=np.float64, order="F")
    y = np.asarray(y, dtype=np.float64, order="F")
    return (q, x, y, tol, method, threads, *flags)


def _on_main():
    # Python runs signal handlers on the main thread alone: elsewhere the
    # engine need not stop to ask.
    return threading.current_thread() is threading.main_thread()


def erfcsum_tol(q, x, y, tol=1e-10, gauss=False, method="auto", threads="auto", info=False):
    """Weighted sums of erfc (and of the Gaussian) within a tolerance.

        E[j] = sum_i q[i] * erfc(y[j] - x[i])
        G[j] = sum_i q[i] * exp(-(y[j] - x[i])**2)      (when gauss)

    every value within tol * sum(abs(q)) of the exact sum (per row of q),
    in time linear in N + M. The method is picked per call, the cheapest
    that meets tol for any weights: a series engine, a windowed exact sum
    for sparse points, or the direct sum for small work. dE/dy is
    -2/sqrt(pi) * G. For erfc((y - x) / sigma), pass x / sigma and
    y / sigma.

    Parameters
    ----------
    q : array_like of real numbers
        N weights, or a W x N array: W rows of N weights, summed at once.
    x : array_like of real numbers, N values
        The sources (a vector: 1-D, or 2-D with one row or one column).
    y : array_like of real numbers, M values
        The targets (a vector).
    tol : float, optional
        Absolute error per unit of sum(abs(q)), in [SMALLEST_TOL, 1).
    gauss : bool, optional
        Also return G.
    method : {'auto', 'series', 'windowed', 'direct', 'mixed'}, optional
        'auto' picks; the others force one. 'mixed' sums the sources
        where they crowd by the series and the others exactly.
    threads : int or 'auto', optional
        Threads to use. 'auto' (the default, or 0) runs a call too small to
        gain from more threads (below about N = M = 5000) on the calling
        thread alone, and a larger one on up to the cores this process may
        use (its CPU affinity, capped by OMP_NUM_THREADS where set), by the
        work foreseen; 1 keeps every call on the calling thread.
    info : bool, optional
        Also return a SumInfo of what ran.

    Returns
    -------
    E : ndarray of float64
        W x M when q has W rows (W other than 1), else the shape of y.
    G : ndarray of float64
        The same shape, when gauss.
    info : SumInfo
        When info: method, p, h, w, n, bound, cut, predicted, seconds,
        threads.

    The results are E, (E, G), (E, info) or (E, G, info). Contiguous
    float64 input is read in place (q of W > 1 rows: in Fortran order),
    other input converted. The GIL is released while the sums run, and
    Ctrl-C ends a long call with KeyboardInterrupt. Working memory of up to
    64 MiB is kept for the next call: see release_memory.

    Raises
    ------
    TypeError
        Arguments of the wrong type (complex, text, masked arrays, ...).
    ValueError
        Sizes that do not match, values out of range, points not finite.
    MemoryError
        Not enough memory for the results or the sums.

    Examples
    --------
    >>> import numpy as np, erfcsum
    >>> rng = np.random.default_rng(0)
    >>> x, y, q = 100 * rng.random(10**5), 100 * rng.random(10**5), rng.standard_normal(10**5)
    >>> E, G = erfcsum.erfcsum_tol(q, x, y, 1e-10, gauss=True)
    """
    fn = "erfcsum_tol"
    q, x, y, tol, method, threads, gauss, info = _arguments(q, x, y, tol, method, threads, fn,
                                                             gauss=gauss, info=info)
    E, G, report = _erfcsum.erfcsum_tol(q, x, y, tol, gauss, method, threads, info, _on_main())
    out = (E, G) if gauss else (E,)
    if info:
        out += (SumInfo(report),)
    return out if len(out) > 1 else E


def gausssum_tol(q, x, y, tol=1e-10, method="auto", threads="auto", info=False):
    """Weighted sums of the Gaussian alone, within a tolerance.

        G[j] = sum_i q[i] * exp(-(y[j] - x[i])**2)

    every value within tol * sum(abs(q)) of the exact sum (per row of q):
    the G of erfcsum_tol(q, x, y, tol, gauss=True) without E, at the cost
    of G alone. The Gaussian kernel of bandwidth h is G with x and y
    divided by h * sqrt(2).

    The parameters are those of erfcsum_tol (without gauss), and so are
    the checks, the errors, the shapes and the handling of the GIL and of
    Ctrl-C. Returns G, or (G, info) when info.

    Examples
    --------
    >>> import numpy as np, erfcsum
    >>> rng = np.random.default_rng(0)
    >>> x, y, q = 10 * rng.random(1000), 10 * rng.random(500), rng.standard_normal(1000)
    >>> G = erfcsum.gausssum_tol(q, x, y, 1e-10)
    """
    fn = "gausssum_tol"
    q, x, y, tol, method, threads, info = _arguments(q, x, y, tol, method, threads, fn, info=info)
    G, report = _erfcsum.gausssum_tol(q, x, y, tol, method, threads, info, _on_main())
    return (G, SumInfo(report)) if info else G


def erfcsum(N, M, q, x, y, p, h, rx, r, n):
    """The ten-input form: E[j] = sum_i q[i] * erfc(y[j] - x[i]) with every
    parameter in your hands, bit for bit the results of the Octave and
    MATLAB MEX erfcsum, and with its messages.

    All points are laid on one grid of intervals of width 2*rx. Around
    each target (its own interval and n more on each side) erfc is
    replaced by a truncated series of p odd sine terms with parameter h,
    whose sources are summarised once per interval; sources further right
    count as 2 and further left as 0.

    Parameters
    ----------
    N, M : int
        The numbers of sources and targets (positive).
    q, x : 1-D arrays of N float64 values (or 1 x N)
        Weights and sources.
    y : 1-D array of M float64 values (or 1 x M)
        Targets.
    p : int
        Series terms (at most 23170).
    h : float
        Series parameter (positive).
    rx : float
        Half the interval width (positive).
    r : float
        Positive; takes no part in the result.
    n : int
        Neighbouring intervals on each side (positive or 0).

    Returns
    -------
    E : 1-D ndarray of M float64 values

    p = 20, h = 0.1, rx = 0.5, n = 4 keep the error below
    1e-7 * sum(abs(q)). Bad calls raise ValueError or TypeError with the
    MEX's messages, MemoryError when the tables cannot be allocated.
    """
    for name, a in (("q", q), ("x", x), ("y", y)):
        if isinstance(a, np.ma.MaskedArray):
            raise TypeError(f"Input '{name}' is a masked array, whose mask would be ignored.")
    return _erfcsum.erfcsum(N, M, q, x, y, p, h, rx, r, n)


def release_memory():
    """Frees the memory that erfcsum_tol keeps between calls so that a loop
    of calls reuses warm memory: its working memory (at most 64 MiB) and
    that of result arrays already let go (at most 64 MiB more), and returns
    how many bytes were kept. The next call allocates afresh."""
    kept = _erfcsum.kept_memory()
    _erfcsum.release_memory()
    return kept


def kept_memory():
    """Bytes of working memory that erfcsum_tol keeps now for later calls."""
    return _erfcsum.kept_memory()


def available_threads():
    """The cores this process may use (its CPU affinity, capped by
    OMP_NUM_THREADS where set, as read at the first call): the most that
    threads=0 or threads='auto' takes."""
    return _erfcsum.available_threads()


from .auc import auc_smoothed  # noqa: E402  (it calls erfcsum_tol above)
