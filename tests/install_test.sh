#!/usr/bin/env bash
# install_test.sh SOURCE_DIR BUILD_DIR: the two ways of installing erfcsum,
# each into a private folder, then used from a fresh Octave:
# - the Octave package, built by scripts/package.sh and installed offline
#   with pkg into a private prefix;
# - cmake --install of BUILD_DIR into a private prefix.
set -euo pipefail
src=$(realpath "$1")
build=$(realpath "$2")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
octave=(octave-cli --no-gui --norc --no-history --quiet --eval)

# Calls, checks of the result and of the help text, in the current path.
check='
  E = erfcsum (5, 1, ones (1, 5), 0:4, 2, 0, 0.1, 0.5, 1, 1);
  assert (E, 6);
  x = 10 * rand (1, 300); q = randn (1, 300); y = 10 * rand (1, 200);
  assert (max (abs (erfcsum_tol (q, x, y, 1e-9) - q * erfc (y - x.'"'"'))) <= 1e-9 * sum (abs (q)));
  assert (max (abs (gausssum_tol (q, x, y, 1e-9) - q * exp (-(y - x.'"'"') .^ 2))) <= 1e-9 * sum (abs (q)));
  [p, h, rx, n] = erfcsum_params (1e-9, x, y);
  assert (max (abs (erfcsum (300, 200, q, x, y, p, h, rx, 1, n) - q * erfc (y - x.'"'"'))) <= 1e-9 * sum (abs (q)));
  s = evalc ("help erfcsum");
  assert (! isempty (strfind (s, "Fast weighted sums of the complementary error function")));
  for f = {"erfcsum_tol", "gausssum_tol"}
    s = evalc (["help " f{1}]);
    assert (! isempty (strfind (s, "Fast weighted sums of")), f{1});
    w = which (f{1});
    assert (strcmp (w(end-3:end), ".oct"), w);
  end
  w = which ("erfcsum");
  assert (strcmp (w(end-3:end), ".mex"));
  printf ("ok: %s\n", w);'

tarball=$("$src/scripts/package.sh" "$tmp/dist" | tail -n 1)
"${octave[@]}" "
  pkg ('prefix', '$tmp/pkg', '$tmp/pkg');
  pkg ('local_list', '$tmp/octave_packages');
  pkg ('install', '-local', '-nodeps', '$tarball');
  pkg ('load', 'erfcsum');
  $check"

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
dir=$(dirname "$(find "$tmp/prefix" -name erfcsum.mex)")
for f in erfcsum.m erfcsum_params.m erfcsum_tol.m erfcsum_tol.oct gausssum_tol.m gausssum_tol.oct \
         private/erfcsum_engine.mex; do
  test -f "$dir/$f" || { echo "missing $dir/$f"; exit 1; }
done
"${octave[@]}" "addpath ('$dir'); $check"
# The Python package, when the module was built, from another folder.
if compgen -G "$build/python/erfcsum/_erfcsum*" >/dev/null; then
  pkg=$(dirname "$(find "$tmp/prefix" -path '*/erfcsum/__init__.py')")
  (cd "$tmp" && PYTHONPATH=$(dirname "$pkg") /usr/bin/python3 -c "
import erfcsum
assert erfcsum.__file__ == '$pkg/__init__.py', erfcsum.__file__
assert abs(erfcsum.erfcsum_tol([1.0, 2.0], [0.0, 1.0], [0.5])[0] - 3.5204998778130465) < 1e-9
print('ok:', erfcsum.__file__)")
fi
