#!/usr/bin/env bash
# Builds both MEX files (and their .m files) in build/mex and runs the demo
# in Octave.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh demo
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target mex
octave-cli --no-gui --norc --no-history --quiet examples/demo.m build/mex
