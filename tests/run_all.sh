#!/usr/bin/env bash
# Installs what the tests need when it is missing, builds, and runs every
# test: unit tests and the end-to-end runs of the real program in a
# pseudo-terminal.
set -euo pipefail
cd "$(dirname "$0")/.."

# groff, man-db, dpkg-dev and lintian: the manual page and the package tests.
packages=(cmake make g++ pkg-config libgtest-dev libvterm-dev groff man-db
          dpkg-dev lintian)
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
