# What the package tests share, sourced by each: the source tree's root,
# failures counted so that every check runs before the test fails, and the
# test's end.
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# `what: ok` when nothing failed; the exit status either way.
finish() {
  ((failures == 0)) && echo "$1: ok"
  exit "$((failures > 0))"
}
