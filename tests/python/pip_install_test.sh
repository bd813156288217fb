#!/usr/bin/env bash
# pip_install_test.sh SOURCE_DIR [PYTHON [BUILD_DIR]]: pip install --no-build-isolation
# of a copy of the sources, offline, into a fresh virtual environment of
# Debian's python3 (with its packages), then a small sum from another
# folder, checked against SciPy's erfc; and cmake --install of BUILD_DIR.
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

# cmake --install of a build with the module, when one is named: the
# package goes to <prefix>/ERFCSUM_PYTHON_INSTALL_DIR/erfcsum.
site=$(sed -n 's/^ERFCSUM_PYTHON_INSTALL_DIR:STRING=//p' "${3:-/nonexistent}/CMakeCache.txt" 2>/dev/null || true)
# An absolute folder would be written outside the private prefix.
if [ -n "$site" ] && [ "${site#/}" = "$site" ]; then
  cmake --install "$3" --component python --prefix "$tmp/prefix" >/dev/null
  site=$tmp/prefix/$site
  cd "$tmp/elsewhere"
  PYTHONPATH="$site" "$python" -c "
import erfcsum
assert erfcsum.__file__ == '$site/erfcsum/__init__.py', erfcsum.__file__
assert abs(erfcsum.erfcsum_tol([1.0, 2.0], [0.0, 1.0], [0.5])[0] - 3.5204998778130465) < 1e-9
print('ok:', erfcsum.__file__)"
fi
