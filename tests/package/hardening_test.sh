#!/usr/bin/env bash
# The program's ELF type and hardening marks.
#
#   tests/package/hardening_test.sh static path/to/boral-setup
#   tests/package/hardening_test.sh dynamic path/to/boral-setup
#
# Both: position-independent (type DYN, flag PIE), relocations read-only
# after start-up (GNU_RELRO) and bound at once (BIND_NOW). Static: no
# program interpreter, and, read from the symbols of an unstripped build, the
# program's own functions call the stack protector's and the fortified
# calls' checks; hardening-check cannot see into a static program, whose C
# library brings those checks along. Dynamic: an interpreter, and
# hardening-check passes.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"
kind="$1" program="$2"
fail() { echo "FAIL: ${program}: $*" >&2; failures=$((failures + 1)); }

header="$(LC_ALL=C readelf -hldW "${program}")"
grep -q 'Type: *DYN' <<<"${header}" || fail "not position-independent (ELF type)"
grep -Eq 'FLAGS_1.*\bPIE\b' <<<"${header}" || fail "no PIE flag"
grep -q 'GNU_RELRO' <<<"${header}" || fail "no RELRO segment"
grep -Eq '\(FLAGS\).*BIND_NOW' <<<"${header}" || fail "no BIND_NOW"

case "${kind}" in
static)
  grep -q 'INTERP' <<<"${header}" && fail "has a program interpreter: not static"
  # Calls made from the program's own functions, by callee.
  callees="$(objdump -d -C --no-show-raw-insn "${program}" |
    awk '/^[0-9a-f]+ <.*>:$/ { own = /<boral::/; next }
         own && /call.*<__[a-z_]+chk[a-z_]*>/ { print $NF }' | sort -u)"
  grep -q '<__stack_chk_fail>' <<<"${callees}" ||
    fail "no call of __stack_chk_fail from the program's code"
  grep -Eq '<_*[a-z]+_chk>' <<<"${callees}" ||
    fail "no fortified call (__*_chk) from the program's code"
  ;;
dynamic)
  grep -q 'INTERP' <<<"${header}" || fail "no program interpreter: not dynamic"
  # Control-flow marks need start files that carry them, which this
  # distribution's C library does not ship; its hardening flags leave them out.
  hardening-check --nocfprotection "${program}" || fail "hardening-check"
  ;;
*)
  echo "usage: $0 static|dynamic program" >&2
  exit 2
  ;;
esac

finish "${kind} hardening of ${program}"
