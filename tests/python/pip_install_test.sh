#!/usr/bin/env bash
# pip_install_test.sh SOURCE_DIR [PYTHON]: pip install --no-build-isolation
# of a copy of the sources, offline, into a fresh virtual environment of
# Debian's python3 (with its packages), then a small sum from another
# folder, checked against SciPy's erfc.
set -euo pipefail
src=$(realpath "$1")
python=${2:-/usr/bin/python3}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# What a clone holds: the tracked files and new ones not ignored, no
# build folders.
mkdir "$tmp/src" "$tmp/elsewhere"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$src" && git ls-files -co --exclude-standard -z | xargs -0 tar -cf - --no-recursion) | tar -xf - -C "$tmp/src"
else
  tar -C "$src" --exclude='./build*' --exclude=./.git -cf - . | tar -xf - -C "$tmp/src"
fi

"$python" -m venv --system-site-packages "$tmp/env"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}
"$tmp/env/bin/pip" install --quiet --no-build-isolation --no-index --no-cache-dir "$tmp/src"

cd "$tmp/elsewhere"
"$tmp/env/bin/python" - "$tmp" <<'PY'
import sys
import numpy as np
from scipy.special import erfc
import erfcsum

assert erfcsum.__file__.startswith(sys.argv[1] + "/env/"), erfcsum.__file__
rng = np.random.default_rng(0)
x, y, q = 20 * rng.random(500), 20 * rng.random(400), rng.standard_normal(500)
E, G = erfcsum.erfcsum_tol(q, x, y, 1e-10, gauss=True)
z = y[None, :] - x[:, None]
bound = 1e-10 * np.abs(q).sum()
assert np.max(np.abs(E - q @ erfc(z))) <= bound
assert np.max(np.abs(G - q @ np.exp(-z * z))) <= bound
print("ok:", erfcsum.__file__)
PY
