#!/usr/bin/env bash
# Builds the MEX in build/ and runs the demo in Octave.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh demo
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target erfcsum
octave-cli --no-gui --norc --no-history --quiet examples/demo.m build/mex
