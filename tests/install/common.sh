# Helpers shared by the install and package checks: every check reports on its
# own line and the script goes on, so one run shows every fault it finds.
failures=0

pass() { printf 'ok: %s\n' "$*"; }

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  failures=$((failures + 1))
}

# expect_eq WHAT WANT GOT
expect_eq() {
  if [[ $2 == "$3" ]]; then
    pass "$1"
  else
    fail "$1: want [$2], got [$3]"
  fi
}

# The closing line, and the exit status that ctest reads.
finish() {
  if ((failures)); then
    printf '%d check(s) failed\n' "$failures" >&2
    exit 1
  fi
  printf 'all checks passed\n'
  exit 0
}
