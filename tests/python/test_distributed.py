"""Sharded sums on a LocalCluster of worker processes: the same as one call."""
import numpy as np
import pytest

import erfcsum
from erfcsum.distributed import erfcsum_tol_sharded

distributed = pytest.importorskip("dask.distributed")


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


def test_shards_give_one_call(client):
    import dask.array as da
    rng = np.random.default_rng(5)
    x, y, q = 100 * rng.random(20000), 100 * rng.random(15000), rng.standard_normal(20000)
    tol = 1e-10
    E, G = erfcsum.erfcsum_tol(q, x, y, tol, gauss=True)
    E2, G2 = erfcsum_tol_sharded(q, x, y, tol, gauss=True, client=client, chunk=4000,
                                 source_chunk=7000)
    # Each is within tol of the exact sum, so within 2 tol of each other.
    assert np.max(np.abs(E2 - E)) <= 2 * tol * np.abs(q).sum()
    assert np.max(np.abs(G2 - G)) <= 2 * tol * np.abs(q).sum()
    # Dask arrays keep their chunks; rows of weights too.
    Q = np.vstack([q, -q])
    E3 = erfcsum_tol_sharded(da.from_array(Q, chunks=(2, 5000)), da.from_array(x, chunks=5000),
                             da.from_array(y, chunks=6000), tol, client=client)
    assert E3.shape == (2, 15000)
    assert np.max(np.abs(E3[0] - E)) <= 2 * tol * np.abs(q).sum()
    assert np.max(np.abs(E3[1] + E)) <= 2 * tol * np.abs(q).sum()


@pytest.mark.parametrize("kw, error, text", [
    (dict(source_chunk=0), ValueError, "source_chunk must be at least 1, not 0"),
    (dict(chunk=0), ValueError, "chunk must be at least 1"),
    (dict(chunk=True), TypeError, "chunk must be a whole number, not bool"),
    (dict(chunk=10.0), TypeError, "chunk must be a whole number, not float"),
    (dict(threads=None), TypeError, "threads must be a whole number or 'auto'"),
])
def test_bad_chunks_and_threads(kw, error, text):
    # Refused before any task is made, so no cluster is needed.
    with pytest.raises(error, match=text):
        erfcsum_tol_sharded([1.0], [0.0], [0.0], client=object(), **kw)


class LocalClient:
    """Runs the graph here, and keeps the threads of every task."""

    def __init__(self):
        self.threads = []

    def compute(self, blocks):
        import dask
        import erfcsum.distributed as d
        for b in blocks:
            for task in dict(b.__dask_graph__()).values():
                if isinstance(task, tuple) and task[0] is d._part:
                    self.threads.append(task[-1])
        return dask.compute(*blocks, scheduler="sync")

    def gather(self, results):
        return results


@pytest.mark.parametrize("threads, want", [(None, 1), (2, 2), ("auto", "auto")])
def test_counts_of_numpy_and_threads_per_task(threads, want):
    x = np.linspace(0, 10, 3000)
    expect = erfcsum.erfcsum_tol(np.ones(3000), x, x)
    c = LocalClient()
    kw = {} if threads is None else dict(threads=threads)
    got = erfcsum_tol_sharded(np.ones(3000), x, x, client=c, chunk=np.int64(1000),
                              source_chunk=np.int32(1500), **kw)
    assert np.max(np.abs(got - expect)) <= 2e-10 * 3000
    assert c.threads == [want] * 6
