#!/usr/bin/env bash
# Builds the Debian package: a release build with Debian's own compiler and
# linker flags (hardening included), then cpack. Prints the package's path.
#
#   bash packaging/build-deb.sh [build folder, default build-deb]
#
# Needs cmake, g++ and dpkg-dev (dpkg-buildflags, dpkg-shlibdeps).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${1:-${root}/build-deb}"

# All of the hardening, binding at load time included.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
eval "$(dpkg-buildflags --export=sh)"
# Given at every configure, since a build folder keeps its first flags.
# CMake does not read CPPFLAGS, which holds _FORTIFY_SOURCE.
cmake -S "${root}" -B "${out}" -DCMAKE_BUILD_TYPE=Release -DBORAL_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="${CPPFLAGS} ${CXXFLAGS}" \
  -DCMAKE_EXE_LINKER_FLAGS="${LDFLAGS}" >/dev/null
cmake --build "${out}" -j"$(nproc)" --target boral-setup
(cd "${out}" && cpack -G DEB >/dev/null)
ls "${out}"/boral-setup_*.deb
