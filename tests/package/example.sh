# The scripted example of the README and the manual page, sourced by the
# documentation and package tests and by debian/tests: where to find it,
# how to run it, and the files it must leave.

# The first ```sh block under "## Scripted use".
readme_example() {
  awk '/^## Scripted use/ { section = 1; next }
       /^## / { section = 0 }
       section && /^```sh$/ { inside = 1; next }
       inside && /^```$/ { exit }
       inside { print }' "$1"
}

# The same lines as the manual page shows them at 80 columns, from the
# example's first line ($2) to its last ($3), without the page's indent.
man_example() {
  local first="$2" last="$3"
  MANWIDTH=80 LC_ALL=C.UTF-8 man -l "$1" 2>/dev/null |
    awk -v first="$first" -v last="$last" '
      { line = $0; sub(/^ +/, "", line) }
      !inside && line == first { inside = 1; indent = index($0, first) - 1 }
      inside { print substr($0, indent + 1) }
      inside && line == last { exit }'
}

# Runs the example ($1, its text) as a script file with sh in directory $3,
# with the program found in directory $2 first; its status is the script's.
run_example() {
  local example="$1" bin_dir="$2" dir="$3"
  printf '%s\n' "$example" >"$dir/setup-files.sh"
  (cd "$dir" && PATH="$bin_dir:$PATH" sh setup-files.sh)
}

# The three files, byte for byte.
check_example_files() {
  local dir="$1" expected record
  expected="$(mktemp -d)"
  record='Nobody                   0                      00-00-0000\r\n'
  printf '/srv/bbs/DORINFO1.DEF\r\nSmith, Jones BBS\r\nJohn\r\nDoe\r\n30\r\n' \
    >"$expected/BORAL.CFG"
  for _ in 1 2 3 4 5 6 7 8 9 10; do printf "$record"; done \
    >"$expected/FENNSCOR.DAT"
  printf "$record" >"$expected/ALLTIME.DAT"
  local status=0 name
  for name in BORAL.CFG FENNSCOR.DAT ALLTIME.DAT; do
    cmp "$expected/$name" "$dir/$name" || status=1
  done
  rm -rf "$expected"
  return "$status"
}
