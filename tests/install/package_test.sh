#!/usr/bin/env bash
# Packages a build with CPack into a throw-away folder and checks the package.
# Usage: package_test.sh CPACK BUILD_DIR VERSION
set -uo pipefail
cpack_bin=$1 build_dir=$2 version=$3
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if ! "$cpack_bin" -G DEB --config "$build_dir/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack" >&2
  exit 1
fi
debs=("$work"/*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  echo "FAIL: cpack made no single .deb: ${debs[*]}" >&2
  exit 1
fi
"$here/check_package.sh" "${debs[0]}" "$version"
