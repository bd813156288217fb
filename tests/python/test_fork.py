"""A child of fork, after the parent's calls ran on the library's threads."""
import os
import subprocess
import sys
import textwrap

import pytest

# The parent sums on 4 threads (which starts the kept threads), then forks;
# the child does what the case says and ends as Python ends, running the
# library's destructors: it must end with status 0, its sums as the parent's.
SCRIPT = textwrap.dedent("""
    import os, sys
    import numpy as np
    import erfcsum
    rng = np.random.default_rng(0)
    x, y, q = rng.uniform(0, 10, 200000), rng.uniform(0, 10, 200000), rng.standard_normal(200000)
    E = erfcsum.erfcsum_tol(q, x, y, threads=4)
    pid = os.fork()
    if pid == 0:
        if sys.argv[1] == "call":
            got = erfcsum.erfcsum_tol(q, x, y, threads=4)
            if np.max(np.abs(got - E)) > 2e-10 * np.abs(q).sum():
                sys.exit(3)
        sys.exit(0)
    _, status = os.waitpid(pid, 0)
    print(status)
""")


@pytest.mark.skipif(not hasattr(os, "fork"), reason="needs fork")
@pytest.mark.parametrize("child", ["none", "call"])
def test_child_of_fork_ends_cleanly(child):
    run = subprocess.run([sys.executable, "-c", SCRIPT, child], capture_output=True, text=True, timeout=120,
                         env=dict(os.environ))
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "0", f"the child ended with wait status {run.stdout.strip()}"
