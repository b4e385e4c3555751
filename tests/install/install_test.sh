#!/usr/bin/env bash
# Installs a build into a throw-away DESTDIR with `cmake --install` and checks
# the result there.
# Usage: install_test.sh CMAKE BUILD_DIR VERSION RIRAZO_BIN EMULATOR_BIN
set -uo pipefail
cmake_bin=$1 build_dir=$2 version=$3 rirazo_bin=$4 emulator_bin=$5
here=$(cd "$(dirname "$0")" && pwd)
source "$here/common.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! DESTDIR="$work/root" "$cmake_bin" --install "$build_dir" --prefix /usr >"$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  fail "cmake --install"
  finish
fi
pass "cmake --install into DESTDIR"
# The install copies the programs as built; a stale or stripped copy is a fault.
cmp -s "$rirazo_bin" "$work/root/usr/bin/rirazo" && pass "installed rirazo is the built one" ||
  fail "installed rirazo differs from $rirazo_bin"
cmp -s "$emulator_bin" "$work/root/usr/bin/mox-emulator" && pass "installed mox-emulator is the built one" ||
  fail "installed mox-emulator differs from $emulator_bin"

"$here/check_tree.sh" "$work/root" /usr "$version" || fail "the installed tree (see above)"
finish
