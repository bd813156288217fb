#!/usr/bin/env bash
# Every figure of erfcsum_tol's calls in one run: from C++ (small and large
# calls, the threads, moving points), then from Octave beside Python (the
# same data handed over through files). Build first (scripts/demo.sh or
# cmake); a few minutes on an idle machine.
#
#   bench/calls.sh [build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
echo "machine: $(nproc) cores online, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
"$build/bench/calls_bench"
echo
octave-cli --no-history -q bench/octave_speed.m "$build/mex"
