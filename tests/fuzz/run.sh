#!/usr/bin/env bash
# Builds every fuzz target in this folder (*_fuzz.cpp) against the program's
# libraries (system, errors, files, console, editor), with libFuzzer and the address and
# undefined-behaviour sanitizers, then runs each one for a bounded time. The
# regular test run builds the same targets with a driver of its own
# (standalone_driver.cpp) and runs each briefly; this is the real search.
#
#   tests/fuzz/run.sh [seconds per target, default 60] [build folder]
#
# The build folder defaults to build-fuzz at the top of the repository; each
# target keeps its corpus there between runs, and starts from its seeds in
# seeds/<target> as well. Needs clang++, and libvterm
# (pkg-config vterm) for the renderer's target.
set -euo pipefail

seconds="${1:-60}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "${here}/../.." && pwd)"
out="${2:-${root}/build-fuzz}"

cxx="${CXX:-clang++}"
common=(-std=c++20 -g -O1 -fno-omit-frame-pointer -I"${root}"
        -fsanitize=address,undefined -fno-sanitize-recover=undefined)

mkdir -p "${out}/obj"

# The program's sources go into one archive, so that a target links only the
# objects it needs (the program folder, with the entry point, stays out). A source that does not compile
# is skipped with a warning: a target that needs it then fails to link.
objects=()
for source in "${root}"/system/*.cpp "${root}"/errors/*.cpp "${root}"/files/*.cpp \
    "${root}"/console/*.cpp "${root}"/editor/*.cpp; do
  [[ -e "${source}" ]] || continue
  folder="$(basename "$(dirname "${source}")")"
  object="${out}/obj/${folder}_$(basename "${source}" .cpp).o"
  if "${cxx}" "${common[@]}" -fsanitize=fuzzer-no-link -c "${source}" \
      -o "${object}" 2>"${object}.log"; then
    objects+=("${object}")
  else
    echo "warning: ${folder}/$(basename "${source}") does not compile," \
      "skipped (see ${object}.log)" >&2
    rm -f "${object}"
  fi
done
rm -f "${out}/libboral_fuzz.a"
ar rcs "${out}/libboral_fuzz.a" "${objects[@]}"

status=0
for target in "${here}"/*_fuzz.cpp; do
  name="$(basename "${target}" .cpp)"
  # shellcheck disable=SC2046
  "${cxx}" "${common[@]}" -fsanitize=fuzzer "${target}" \
    "${out}/libboral_fuzz.a" $(pkg-config --cflags --libs vterm) \
    -o "${out}/${name}"
  mkdir -p "${out}/corpus/${name}"
  # Past findings (seeds/NAME, also replayed by ctest) start the corpus.
  seeds=()
  [[ -d "${here}/seeds/${name}" ]] && seeds=("${here}/seeds/${name}")
  echo "== ${name}: ${seconds} s"
  if ! "${out}/${name}" -max_total_time="${seconds}" -timeout=10 \
      -print_final_stats=1 -artifact_prefix="${out}/${name}-" \
      "${out}/corpus/${name}" "${seeds[@]}"; then
    echo "== ${name}: FAILED (the crashing input is in ${out})"
    status=1
  fi
done
exit "${status}"
