#!/usr/bin/env bash
# Builds everything and runs every test: the C++ tests and the MEX inside
# Octave (also under valgrind), then the C++ tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer, with a bounded fuzz run
# of the gateway (FUZZ_SECONDS, default 60).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DERFCSUM_FUZZ=ON -DERFCSUM_MEX=OFF -DERFCSUM_BENCH=OFF -DERFCSUM_PYTHON=OFF \
  -DERFCSUM_FUZZ_SECONDS="${FUZZ_SECONDS:-60}"
cmake --build build-sanitize -j "$jobs"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
