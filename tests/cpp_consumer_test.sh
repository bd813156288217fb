#!/usr/bin/env bash
# cpp_consumer_test.sh SOURCE_DIR BUILD_DIR: installs the C++ library of
# BUILD_DIR into a private prefix and builds and runs examples/cpp against
# it, as a C++ user's project would.
set -euo pipefail
src=$(realpath "$1")
build=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" --component cpp >/dev/null
test -f "$tmp/prefix/include/erfcsum/erfcsum.hpp"
cmake -S "$src/examples/cpp" -B "$tmp/app" -DCMAKE_PREFIX_PATH="$tmp/prefix" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$tmp/app" >/dev/null
"$tmp/app/density"
