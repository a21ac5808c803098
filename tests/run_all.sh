#!/usr/bin/env bash
# Installs what the tests need when it is missing, builds, and runs every
# test: unit tests, the end-to-end runs of the real program in a
# pseudo-terminal, and faults injected into its file saves under strace.
# Then the unit and end-to-end tests again with everything, the program
# included, built with the address and undefined-behaviour sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

# strace and python3: the fault run; groff, man-db, dpkg-dev and lintian: the
# manual page and the package tests.
packages=(cmake make g++ pkg-config libgtest-dev libvterm-dev strace python3
          groff man-db dpkg-dev lintian)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$package")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

cmake -S . -B build-tests -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-tests -j"$(nproc)"
ctest --test-dir build-tests --output-on-failure -j"$(nproc)"
# ctest runs each unit test in a process of its own; in one process, in any
# order and again, they must pass all the same.
build-tests/tests/unit_tests --gtest_shuffle --gtest_repeat=3 --gtest_brief=1

# The fault run and the packaging checks are not repeated: they test the
# file saves and the package, which the sanitizers see in the unit tests.
# -O1 and line tables only: half the build time of -O2 -g, and reports
# still name file and line.
cmake -S . -B build-asan -DBORAL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Sanitize \
  -DCMAKE_CXX_FLAGS_SANITIZE="-O1 -g1" >/dev/null
cmake --build build-asan -j"$(nproc)"
# Reports go to files rather than to the terminal the program draws on; any
# report fails the run, whatever the test that met it concluded.
logs="$PWD/build-asan/sanitizer-logs"
rm -rf "$logs"
mkdir -p "$logs"
status=0
ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1" \
  UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir build-asan --output-on-failure -j"$(nproc)" \
    -E "^(faults|documentation|debian_package)$" || status=$?
if compgen -G "$logs/*" >/dev/null; then
  echo "Sanitizer reports:"
  cat "$logs"/*
  status=1
fi
exit "$status"
