"""erfcsum_tol on a Dask cluster: the call a user makes against a running
scheduler. Start one with `dask scheduler` and some `dask worker ADDRESS`,
each with erfcsum importable, then run

    PYTHONPATH=build/python /usr/bin/python3 examples/dask_cluster.py tcp://scheduler:8786

Without an address it starts a LocalCluster of two worker processes here.
"""
import sys

import numpy as np
from dask.distributed import Client, LocalCluster

import erfcsum
from erfcsum.distributed import erfcsum_tol_sharded

if __name__ == "__main__":
    if len(sys.argv) > 1:
        client = Client(sys.argv[1])
    else:
        client = Client(LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=None))
    rng = np.random.default_rng(0)
    x, y, q = 100 * rng.random(2_000_000), 100 * rng.random(2_000_000), rng.standard_normal(2_000_000)
    E, G = erfcsum_tol_sharded(q, x, y, 1e-10, gauss=True, client=client, chunk=250_000)
    E1 = erfcsum.erfcsum_tol(q, x, y, 1e-10)
    print(f"{len(E)} sums on {len(client.scheduler_info()['workers'])} workers; "
          f"largest difference from one call: {np.max(np.abs(E - E1)) / np.abs(q).sum():.2g} per unit weight")
    client.close()
