#!/usr/bin/env bash
# The manual page checks clean and fits 80 columns; the scripted example of
# the README and the manual page is the same, and run with the program given
# it writes the three files byte for byte.
#
#   tests/package/docs_test.sh path/to/boral-setup
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "${here}/../.." && pwd)"
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
page="${root}/doc/boral-setup.1"
source "${here}/example.sh"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

warnings="$(groff -man -ww -z -t "${page}" 2>&1)"
[[ -z "${warnings}" ]] || fail "groff -man -ww -z: ${warnings}"

rendered="$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "${page}" 2>&1)"
width="$(LC_ALL=C.UTF-8 wc -L <<<"${rendered}")"
((width <= 80)) || fail "the page at 80 columns has a line of ${width}"
grep -q 'warning' <<<"${rendered}" && fail "man --warnings: $(grep warning <<<"${rendered}")"

readme="$(readme_example "${root}/README.md")"
[[ -n "${readme}" ]] || fail "no example under '## Scripted use' in README.md"
man="$(man_example "${page}" "$(head -n 1 <<<"${readme}")")"
[[ "${man}" == "${readme}" ]] ||
  fail "the examples differ:"$'\n'"$(diff <(echo "${readme}") <(echo "${man}"))"

scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"' EXIT
ln -s "${program}" "${scratch}/boral-setup"
mkdir "${scratch}/game"
run_example "${readme}" "${scratch}" "${scratch}/game" ||
  fail "the example reported a failure"
check_example_files "${scratch}/game" || fail "the example's files"

((failures == 0)) && echo "manual page and example: ok"
exit "$((failures > 0))"
