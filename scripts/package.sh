#!/usr/bin/env bash
# Builds the Octave package erfcsum-VERSION.tar.gz into DIR (default dist/):
#   pkg install erfcsum-VERSION.tar.gz; pkg load erfcsum
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-dist}")
version=$(sed -n 's/^project(erfcsum VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=erfcsum-$version
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

mkdir -p "$stage/$name/inst" "$stage/$name/src" "$out"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$(date +%Y-%m-%d)/" \
  package/DESCRIPTION.in > "$stage/$name/DESCRIPTION"
cp COPYING "$stage/$name/"
cp inst/*.m "$stage/$name/inst/"
mkdir -p "$stage/$name/inst/private"
cp inst/private/*.m "$stage/$name/inst/private/"
# The sources keep their folders, as the includes name them.
cp package/Makefile "$stage/$name/src/"
cp -r include src approx evaluator bindings "$stage/$name/src/"
rm -rf "$stage/$name/src/bindings/python" "$stage/$name/src"/*/CMakeLists.txt "$stage/$name/src"/*/*/CMakeLists.txt
tar -C "$stage" -czf "$out/$name.tar.gz" "$name"
echo "$out/$name.tar.gz"
