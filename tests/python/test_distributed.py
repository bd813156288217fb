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
