"""Figures for docs/performance.md: the time of erfcsum_tol against N, each
method forced, the automatic choice and the direct sum; and the error of E
and G against tol.

    PYTHONPATH=build/python /usr/bin/python3 bench/plots.py [--out docs/figures]
    /usr/bin/python3 bench/plots.py --replot       # from the CSV files of --out

Needs Debian's python3-matplotlib and python3-scipy (the direct sums); run
by hand, one thread, on a quiet machine: the figures are only as steady as
the machine. The measurements go to CSV files beside the figures.
"""
import argparse
import csv
import os
import time

import numpy as np

SECONDS_CAP = 3.0  # no call predicted longer than this is run


def best_seconds(call, budget=0.4, runs=7):
    """Best of a few calls, after a first one that warms caches and memory."""
    call()
    best, spent, k = float("inf"), 0.0, 0
    while k < runs and (k < 2 or spent < budget):
        start = time.perf_counter()
        call()
        t = time.perf_counter() - start
        best, spent, k = min(best, t), spent + t, k + 1
    return best


def direct_sums(q, x, y, gauss=False, chunk_elements=2_000_000):
    """q @ erfc(y - x.T) (and the Gaussian) in chunks of targets."""
    from scipy.special import erfc

    step = max(1, chunk_elements // max(1, x.size))
    E = np.empty(y.size)
    G = np.empty(y.size) if gauss else None
    for s in range(0, y.size, step):
        d = y[s:s + step][None, :] - x[:, None]
        E[s:s + step] = q @ erfc(d)
        if gauss:
            G[s:s + step] = q @ np.exp(-d * d)
    return (E, G) if gauss else E


def layout(name, n, rng):
    spread = {"dense": 100.0, "sparse": 1e3 * n}[name]
    return spread * rng.random(n), rng.standard_normal(n), spread * rng.random(n)


def measure_times(path):
    import erfcsum

    rng = np.random.default_rng(1)
    sizes = [int(round(10 ** (k / 2))) for k in range(4, 13)]  # 1e2 .. 1e6
    curves = ["series", "windowed", "direct", "auto", "direct sum"]
    rows = []
    for name in ["dense", "sparse"]:
        last = {c: None for c in curves}
        for n in sizes:
            x, q, y = layout(name, n, rng)
            for c in curves:
                # Forced methods, and the direct sum, grow up to like N^2:
                # stop a curve before its next point passes the cap.
                prev = last[c]
                if prev is not None and prev[1] * (n / prev[0]) ** 2 > SECONDS_CAP:
                    continue
                if c == "direct sum":
                    t = best_seconds(lambda: direct_sums(q, x, y))
                else:
                    t = best_seconds(lambda: erfcsum.erfcsum_tol(q, x, y, 1e-10, method=c, threads=1))
                last[c] = (n, t)
                rows.append({"layout": name, "N": n, "curve": c, "seconds": t})
                print(f"{name} N = M = {n}: {c} {t:.3g} s", flush=True)
    write_csv(path, rows, ["layout", "N", "curve", "seconds"])


def measure_errors(path):
    import erfcsum

    rng = np.random.default_rng(2)
    tols = [10.0 ** -k for k in range(1, 14)]
    rows = []
    n, m = 4000, 2000
    # Sparse enough for the windowed sum to be chosen, dense enough that
    # every target has sources within reach.
    for name, spread in [("dense", 100.0), ("sparse", 1e4)]:
        x, q, y = spread * rng.random(n), rng.standard_normal(n), spread * rng.random(m)
        D, H = direct_sums(q, x, y, gauss=True)
        scale = np.abs(q).sum()
        for method in ["auto", "series", "windowed"]:
            for tol in tols:
                E, G = erfcsum.erfcsum_tol(q, x, y, tol, gauss=True, method=method, threads=1)
                rows.append({"layout": name, "method": method, "tol": tol,
                             "E": np.abs(E - D).max() / scale, "G": np.abs(G - H).max() / scale})
    write_csv(path, rows, ["layout", "method", "tol", "E", "G"])


def write_csv(path, rows, fields):
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields)
        w.writeheader()
        w.writerows(rows)


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def plot_times(csv_path, png_path, plt):
    rows = read_csv(csv_path)
    fig, axes = plt.subplots(1, 2, figsize=(9, 3.6), sharey=True)
    styles = {"series": "o-", "windowed": "s-", "direct": "^-", "auto": "k.-", "direct sum": "x--"}
    titles = {"dense": "dense: N = M points on [0, 100]", "sparse": "sparse: spread 1e3 N"}
    for ax, name in zip(axes, ["dense", "sparse"]):
        for c, style in styles.items():
            pts = [(float(r["N"]), float(r["seconds"])) for r in rows
                   if r["layout"] == name and r["curve"] == c]
            if pts:
                label = {"auto": "automatic choice", "direct sum": "direct sum (NumPy)"}.get(
                    c, f"'{c}' forced")
                lw = 2 if c == "auto" else 1
                ax.loglog(*zip(*pts), style, label=label, lw=lw, ms=4)
        ax.set_title(titles[name], fontsize=9)
        ax.set_xlabel("N = M")
        ax.grid(True, which="major", alpha=0.3)
    axes[0].set_ylabel("seconds, tol 1e-10, one thread")
    axes[1].legend(fontsize=7, loc="upper left")
    fig.tight_layout()
    fig.savefig(png_path, dpi=90)
    plt.close(fig)


def plot_errors(csv_path, png_path, plt):
    rows = read_csv(csv_path)
    fig, axes = plt.subplots(1, 2, figsize=(9, 3.6), sharey=True)
    for ax, name in zip(axes, ["dense", "sparse"]):
        tols = sorted({float(r["tol"]) for r in rows})
        ax.loglog(tols, tols, color="0.6", lw=3, alpha=0.5, label="tol")
        # The automatic choice is drawn last, hollow, over the method it ran.
        for method, color, marker, size in [("series", "C0", "s", 4), ("windowed", "C1", "^", 4),
                                            ("auto", "k", "o", 7)]:
            sel = [r for r in rows if r["layout"] == name and r["method"] == method]
            t = [float(r["tol"]) for r in sel]
            label = "automatic" if method == "auto" else f"'{method}' forced"
            hollow = {"mfc": "none"} if method == "auto" else {}
            # An error of 0 is drawn at 1e-17, the foot of the axis.
            ax.loglog(t, [max(float(r["E"]), 1e-17) for r in sel], marker + "-", color=color,
                      ms=size, lw=1, label=f"E, {label}", **hollow)
            ax.loglog(t, [max(float(r["G"]), 1e-17) for r in sel], marker + ":", color=color,
                      ms=size, lw=1, label=f"G, {label}", **hollow)
        ax.set_title({"dense": "dense: 4000 sources, 2000 targets on [0, 100]",
                      "sparse": "sparse: the same over [0, 1e4]"}[name], fontsize=9)
        ax.set_xlabel("tol")
        ax.grid(True, which="major", alpha=0.3)
    axes[0].set_ylabel("max error / sum(abs(q))")
    axes[0].legend(fontsize=7, loc="upper left", ncol=2)
    fig.tight_layout()
    fig.savefig(png_path, dpi=90)
    plt.close(fig)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", default=os.path.join(here, "..", "docs", "figures"))
    ap.add_argument("--replot", action="store_true", help="plot the CSV files already in --out")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    times_csv = os.path.join(args.out, "time_vs_n.csv")
    errors_csv = os.path.join(args.out, "error_vs_tol.csv")
    if not args.replot:
        measure_errors(errors_csv)
        measure_times(times_csv)
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    plot_times(times_csv, os.path.join(args.out, "time_vs_n.png"), plt)
    plot_errors(errors_csv, os.path.join(args.out, "error_vs_tol.png"), plt)


if __name__ == "__main__":
    main()
