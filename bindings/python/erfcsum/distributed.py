"""erfcsum_tol on the workers of a Dask cluster.

The sum is linear in the weights, so the targets can be split into chunks
and, when N is very large, the sources too: every (source chunk, target
chunk) pair is one task, and the partial sums of a target chunk are added.
Each part meets tol * sum(abs(q of its sources)), so the whole meets
tol * sum(abs(q)).
"""
import numbers

import numpy as np

from . import _threads, erfcsum_tol


def _part(q, x, y, tol, gauss, method, threads):
    out = erfcsum_tol(q, x, y, tol=tol, gauss=gauss, method=method, threads=threads)
    return out if gauss else (out,)


def _count(v, name, none_ok=False):
    if v is None and none_ok:
        return None
    if isinstance(v, (bool, np.bool_)) or not isinstance(v, numbers.Integral):
        raise TypeError(f"erfcsum_tol_sharded: {name} must be a whole number, not {type(v).__name__}")
    if v < 1:
        raise ValueError(f"erfcsum_tol_sharded: {name} must be at least 1, not {v}")
    return int(v)


def _add(parts):
    total = [np.array(p, copy=True) for p in parts[0]]
    for p in parts[1:]:
        for t, v in zip(total, p):
            t += v
    return tuple(total)


def erfcsum_tol_sharded(q, x, y, tol=1e-10, gauss=False, *, client=None,
                        chunk=1_000_000, source_chunk=None, method="auto", threads=1):
    """E (and G when gauss) as erfcsum_tol(q, x, y, tol, gauss) gives them,
    computed by the workers of a dask.distributed client.

    q, x, y: NumPy or Dask arrays (q of 1 row, or W x N). The targets are
    split into chunks of `chunk` (a Dask y keeps its own chunks), the
    sources into chunks of `source_chunk` (None: one chunk, unless x is a
    Dask array with chunks of its own). client: a dask.distributed Client;
    None takes the current one. threads: of each task (1 by default, as
    the workers run tasks side by side; 'auto' takes a worker's cores).
    Returns NumPy arrays: E, or (E, G).
    """
    import dask
    import dask.array as da
    from dask.distributed import get_client

    chunk = _count(chunk, "chunk")
    source_chunk = _count(source_chunk, "source_chunk", none_ok=True)
    _threads(threads, "erfcsum_tol_sharded")
    client = client or get_client()
    x = da.asarray(x)
    y = da.asarray(y)
    q = da.asarray(q)
    if y.ndim != 1 or x.ndim != 1:
        raise ValueError("erfcsum_tol_sharded: x and y must be 1-D")
    if q.ndim == 1:
        q = q[None, :]
    if q.ndim != 2 or q.shape[1] != x.shape[0]:
        raise ValueError("erfcsum_tol_sharded: q must hold len(x) weights, or be W x len(x)")
    W = q.shape[0]
    if y.numblocks[0] == 1:
        y = y.rechunk(chunk)
    if source_chunk is not None:
        x = x.rechunk(source_chunk)
    q = q.rechunk((W, x.chunks[0]))
    xs = x.to_delayed().ravel()
    qs = q.to_delayed().ravel()
    ys = y.to_delayed().ravel()
    single = W == 1
    blocks = []
    for yb in ys:
        parts = [dask.delayed(_part)(qb[0] if single else qb, xb, yb, tol, gauss, method, threads)
                 for qb, xb in zip(qs, xs)]
        blocks.append(dask.delayed(_add)(parts) if len(parts) > 1 else parts[0])
    results = client.compute(blocks)
    done = client.gather(results)
    axis = 0 if single else 1
    E = np.concatenate([b[0] for b in done], axis=axis)
    if gauss:
        return E, np.concatenate([b[1] for b in done], axis=axis)
    return E
