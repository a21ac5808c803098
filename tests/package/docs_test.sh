#!/usr/bin/env bash
# The manual page checks clean with groff and mandoc and fits 80 columns;
# the scripted example of the README and the manual page is the same, run
# with the program given it writes the three files byte for byte, and it
# fails on each failure that a script can see.
#
#   tests/package/docs_test.sh path/to/boral-setup
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "${here}/checks.sh"
program="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
page="${root}/doc/boral-setup.1"
source "${here}/example.sh"

warnings="$(groff -man -ww -z -t "${page}" 2>&1)"
[[ -z "${warnings}" ]] || fail "groff -man -ww -z: ${warnings}"
warnings="$(mandoc -T lint "${page}" 2>&1)" || fail "mandoc -T lint: ${warnings}"

rendered="$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "${page}" 2>&1)"
width="$(LC_ALL=C.UTF-8 wc -L <<<"${rendered}")"
((width <= 80)) || fail "the page at 80 columns has a line of ${width}"
grep -q ': warning' <<<"${rendered}" && fail "man --warnings: $(grep ': warning' <<<"${rendered}")"

readme="$(readme_example "${root}/README.md")"
[[ -n "${readme}" ]] || fail "no example under '## Scripted use' in README.md"
man="$(man_example "${page}" "$(head -n 1 <<<"${readme}")" "$(tail -n 1 <<<"${readme}")")"
[[ "${man}" == "${readme}" ]] ||
  fail "the examples differ:"$'\n'"$(diff <(echo "${readme}") <(echo "${man}"))"

scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"' EXIT
ln -s "${program}" "${scratch}/boral-setup"

# The example as written, then broken the ways a script can see: each case
# changes the example's text (a sed script) or the game directory before
# the run, and names what the example must say on standard error.
cases=(
  "as written||||"
  "an unquoted comma|s/^\"Smith, Jones BBS\"\$/Smith, Jones BBS/||Redo from start"
  "a run-time error||mkdir BORAL.CFG|Path/File access error in module SETUP"
  "a break|s/^30\$/\\x03/||*Break*"
  "a reset left out|/^c\$/,/^y\$/d||ALLTIME.DAT: missing, old or not 60 bytes"
  "a reset declined|/^b\$/{n;s/^y\$/n/}|printf %600s >FENNSCOR.DAT && touch -d '1 hour ago' FENNSCOR.DAT|FENNSCOR.DAT: missing, old or not 600 bytes"
)
for i in "${!cases[@]}"; do
  IFS='|' read -r name edit setup expected <<<"${cases[$i]}"
  game="${scratch}/game${i}"
  mkdir "${game}"
  (cd "${game}" && eval "${setup}")
  example="$(sed -e "${edit}" <<<"${readme}")"
  # In parallel: most of each run is the program's closing pauses.
  run_example "${example}" "${scratch}" "${game}" >/dev/null 2>"${game}.err" &
  pids[i]=$!
done
for i in "${!cases[@]}"; do
  IFS='|' read -r name edit setup expected <<<"${cases[$i]}"
  status=0
  wait "${pids[i]}" || status=$?
  said="$(cat "${scratch}/game${i}.err")"
  if [[ -z "${expected}" ]]; then
    ((status == 0)) || fail "${name}: the example failed: ${said}"
    check_example_files "${scratch}/game${i}" || fail "${name}: the example's files"
  elif ((status == 0)); then
    fail "${name}: the example passed"
  elif [[ "${said}" != *"${expected}"* ]]; then
    fail "${name}: the example said '${said}', not '${expected}'"
  fi
done

finish "manual page and example"
