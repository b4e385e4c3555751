#!/usr/bin/env bash
# scripts/check-layers against small source trees, one case a row: the tree's
# layer order and files, the exit status wanted, and a line its report must
# hold. Then the real src/ must pass.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
check="$here/../../scripts/check-layers"
source "$here/../install/common.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# make_tree DIR ORDER FILE=CONTENT...   (ORDER: layer names, space-separated)
make_tree() {
  local dir=$1 order=$2 spec path
  shift 2
  mkdir -p "$dir"
  printf '# lowest first\n' >"$dir/layers"
  for layer in $order; do printf '%s\n' "$layer" >>"$dir/layers"; done
  for spec in "$@"; do
    path="$dir/${spec%%=*}"
    mkdir -p "$(dirname "$path")"
    printf '%b' "${spec#*=}" >"$path"
  done
}

# case NAME WANT_STATUS WANT_TEXT ORDER FILE=CONTENT...
n=0
case_() {
  local name=$1 want_status=$2 want_text=$3 order=$4
  shift 4
  n=$((n + 1))
  local dir="$work/t$n"
  make_tree "$dir" "$order" "$@"
  local out status
  out=$("$check" "$dir" 2>&1)
  status=$?
  expect_eq "$name: status" "$want_status" "$status"
  if [[ -n "$want_text" ]]; then
    if [[ "$out" == *"$want_text"* ]]; then
      pass "$name: report"
    else
      fail "$name: report lacks [$want_text]: [$out]"
    fi
  fi
}

case_ "downward and own includes pass" 0 "" "low high" \
  'low/a.h=#pragma once\n' \
  'low/a.cpp=#include "low/a.h"\n' \
  'high/b.cpp=#include "high/b.h"\n#include "low/a.h"\n#include <vector>\n' \
  'high/b.h=#pragma once\n' \
  'main.cpp=#include "high/b.h"\n'
case_ "an upward include fails with file and line" 1 "low/a.cpp:2: low/ includes high/b.h, but high/ is not below low/" "low high" \
  'low/a.cpp=#include <string>\n#include "high/b.h"\n' \
  'high/b.h=#pragma once\n'
case_ "an include that only looks upward in a comment passes" 0 "" "low high" \
  'low/a.cpp=// #include "high/b.h" would reach up\n' \
  'high/b.h=#pragma once\n'
case_ "a folder missing from the order fails" 1 "folder extra/ is not listed" "low" \
  'low/a.h=#pragma once\n' \
  'extra/x.cpp=#include "low/a.h"\n'
case_ "an include of an unlisted folder fails" 1 "includes extra/, a folder not listed" "low" \
  'low/a.cpp=#include "extra/x.h"\n' \
  'extra/x.h=#pragma once\n'
case_ "a cycle is named" 1 "in a cycle: b -> c -> b" "a b c" \
  'a/x.h=#pragma once\n' \
  'b/x.h=#include "c/x.h"\n' \
  'c/x.h=#include "b/x.h"\n'
case_ "main.cpp may include every layer" 0 "" "a b" \
  'a/x.h=#pragma once\n' 'b/x.h=#include "a/x.h"\n' 'main.cpp=#include "a/x.h"\n#include "b/x.h"\n'
mkdir -p "$work/no-order/a" && printf '#pragma once\n' >"$work/no-order/a/x.h"
out=$("$check" "$work/no-order" 2>&1); status=$?
expect_eq "a missing order file is an error of its own: status" 2 "$status"
expect_eq "a missing order file: report" "check-layers: $work/no-order/layers is missing" "$out"

out=$("$check" 2>&1); status=$?
expect_eq "the real src/ keeps its layers (report: $out)" 0 "$status"
finish
