#!/usr/bin/env bash
# Builds the Debian package as packaging/build-deb.sh does, checks it with
# lintian and its contents, unpacks it into a scratch root and runs the
# unpacked program through the scripted example; also checks what
# `cmake --install` puts under a prefix.
#
#   tests/package/package_test.sh build-folder
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "${here}/../.." && pwd)"
build="$1"
source "${here}/example.sh"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

deb="$(bash "${root}/packaging/build-deb.sh" "${build}" | tail -n 1)"
echo "package: ${deb}"

# Errors fail the test; every other tag is shown.
lintian_status=0
lintian --fail-on error --display-info "${deb}" 2>&1 |
  grep -v 'running with root privileges' || lintian_status="${PIPESTATUS[0]}"
((lintian_status == 0)) || fail "lintian reports errors"

contents="$(dpkg-deb -c "${deb}" | awk '$1 !~ /^d/ { print $1, $NF }')"
expected="-rwxr-xr-x ./usr/bin/boral-setup
-rw-r--r-- ./usr/share/doc/boral-setup/changelog.gz
-rw-r--r-- ./usr/share/doc/boral-setup/copyright
-rw-r--r-- ./usr/share/lintian/overrides/boral-setup
-rw-r--r-- ./usr/share/man/man1/boral-setup.1.gz"
[[ "$(LC_ALL=C sort -k 2 <<<"${contents}")" == "${expected}" ]] ||
  fail "package contents:"$'\n'"${contents}"
# The program is static: it needs no shared library, and says so.
depends="$(dpkg-deb -f "${deb}" Depends)"
[[ -z "${depends}" ]] || fail "Depends is '${depends}' for a static program"

scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"' EXIT
dpkg-deb -x "${deb}" "${scratch}/root"
mkdir "${scratch}/game"
run_example "$(readme_example "${root}/README.md")" "${scratch}/root/usr/bin" \
  "${scratch}/game" || fail "the example reported a failure"
check_example_files "${scratch}/game" || fail "the example's files"
zcat "${scratch}/root/usr/share/man/man1/boral-setup.1.gz" |
  cmp -s - "${root}/doc/boral-setup.1" || fail "the packed manual page"

cmake --install "${build}" --prefix "${scratch}/prefix" >/dev/null
[[ -x "${scratch}/prefix/bin/boral-setup" ]] || fail "cmake --install: no bin/boral-setup"
cmp -s "${scratch}/prefix/share/man/man1/boral-setup.1" "${root}/doc/boral-setup.1" ||
  fail "cmake --install: no share/man/man1/boral-setup.1"

((failures == 0)) && echo "package: ok"
exit "$((failures > 0))"
