"""Ctrl-C during a long call, and results too large for the memory, each
in a process of its own."""
import os
import subprocess
import sys
import textwrap

import pytest


def run(script, timeout=60):
    env = dict(os.environ)
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True,
                       text=True, timeout=timeout, env=env)
    assert r.returncode == 0, r.stdout + r.stderr
    return r.stdout


@pytest.mark.parametrize("method, threads, busy", [("direct", 1, False), ("direct", 3, False),
                                                   ("windowed", 1, False), ("windowed", 2, False),
                                                   ("direct", 1, True)])
def test_ctrl_c_ends_a_long_call(method, threads, busy):
    out = run(f"""
        import signal, threading, time
        import numpy as np, erfcsum
        rng = np.random.default_rng(0)
        # Each of these takes seconds: far more than the 0.3 s before the signal.
        n, scale = (20000, 100) if "{method}" == "direct" else (100000, 300)
        x, q = scale * rng.random(n), rng.standard_normal(n)
        sent = []
        def fire():
            time.sleep(0.3)
            sent.append(time.perf_counter())
            signal.pthread_kill(threading.main_thread().ident, signal.SIGINT)
        threading.Thread(target=fire).start()
        # Another Python thread that wants the GIL all the time.
        def spin():
            while True:
                pass
        if {busy}:
            threading.Thread(target=spin, daemon=True).start()
        start = time.perf_counter()
        try:
            erfcsum.erfcsum_tol(q, x, x, 1e-12, gauss=True, method="{method}", threads={threads})
            print("finished", time.perf_counter() - start)
        except KeyboardInterrupt:
            print("late", time.perf_counter() - sent[0])
        # The module goes on: the same call, shortened, and the memory it kept.
        E = erfcsum.erfcsum_tol(q[:100], x[:100], x[:50], method="{method}", threads={threads})
        want = erfcsum.erfcsum_tol(q[:100], x[:100], x[:50], method="direct")
        print("after", float(np.max(np.abs(E - want))) <= 2e-10 * np.abs(q[:100]).sum())
        erfcsum.release_memory()
        print("kept", erfcsum.kept_memory())
        """)
    lines = dict(line.split(" ", 1) for line in out.split("\n") if line)
    assert "late" in lines, out
    assert float(lines["late"]) < 0.5
    assert lines["after"] == "True" and lines["kept"] == "0"


def test_result_too_large_is_memory_error():
    out = run("""
        import resource
        import numpy as np, erfcsum
        x, y = np.zeros(1), np.zeros(1000000)
        Q = np.ones((2000, 1))
        erfcsum.erfcsum_tol(Q, x, y[:10])  # threads and tables made before the limit
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (1 << 30), hard))
        for gauss in (False, True):
            try:
                # 2000 x 1e6 values: 16 GB each.
                erfcsum.erfcsum_tol(Q, x, y, gauss=gauss)
                print("no error")
            except MemoryError as e:
                print("MemoryError", e)
        # The ten-input form: its E of 1e8 values (800 MB) where 400 MB are left.
        resource.setrlimit(resource.RLIMIT_AS, (hard, hard))
        y, y32 = np.zeros(10**8), np.zeros(10**8, dtype=np.float32)
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (400 << 20), hard))
        try:
            erfcsum.erfcsum(1, 10**8, [1.0], [0.0], y, 20, 0.1, 0.5, 1, 4)
            print("no error")
        except MemoryError as e:
            print("MemoryError", e)
        # Input converted to float64 where it does not fit.
        try:
            erfcsum.erfcsum_tol([1.0], [0.0], y32)
            print("no error")
        except MemoryError as e:
            print("MemoryError")
        print("after", erfcsum.erfcsum_tol(Q[:2], x, y[:3]).shape)
        """)
    lines = out.strip().split("\n")
    assert lines[0] == lines[1] == "MemoryError erfcsum_tol: not enough memory for E, 2000000000 values (14.9 GiB)", out
    assert lines[2].startswith("MemoryError") and "763" in lines[2], out
    assert lines[3] == "MemoryError" and lines[4] == "after (2, 3)", out


def test_engine_out_of_memory_is_memory_error():
    # The result fits; the windowed sum's sort buffers do not.
    out = run("""
        import resource
        import numpy as np, erfcsum
        n = 3000000
        rng = np.random.default_rng(1)
        x, q = 1e5 * rng.random(n), rng.standard_normal(n)
        E = np.empty(n)
        erfcsum.erfcsum_tol(q[:10], x[:10], x[:10])
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        with open("/proc/self/statm") as f:
            used = int(f.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + 40 * n, hard))
        try:
            erfcsum.erfcsum_tol(q, x, x, method="windowed")
            print("no error")
        except MemoryError as e:
            print("MemoryError", e)
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
        print("after", erfcsum.erfcsum_tol(q[:1000], x[:1000], x, method="windowed").shape)
        """)
    assert out.split("\n")[:2] == ["MemoryError erfcsum_tol: not enough memory for the sums",
                                   "after (3000000,)"], out
