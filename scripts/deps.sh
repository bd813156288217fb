#!/usr/bin/env bash
# scripts/deps.sh [demo|test]: installs the Debian packages that the demo
# (a compiler, CMake and Octave) or the tests (also GoogleTest, Google
# Benchmark, valgrind, clang with its sanitizer runtime, and Debian's Python
# with pybind11, NumPy, pytest and Dask) need, when any
# is missing. Needs root or sudo for that; does nothing when all are there.
set -euo pipefail

packages=(cmake g++ make octave octave-dev)
if [ "${1:-test}" = test ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev valgrind clang libclang-rt-14-dev
             python3 python3-dev pybind11-dev python3-numpy python3-pytest python3-dask
             python3-distributed python3-scipy python3-pip python3-setuptools python3-wheel python3-venv)
fi

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null; then
  sudo=(sudo)
else
  echo "Run as root: apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
