#!/usr/bin/env bash
# `cmake --install` puts in the program, the manual page and the documents
# and nothing else, under a prefix and under DESTDIR; the uninstall target
# then removes exactly those, and leaves what was there before.
#
#   tests/package/install_test.sh build-folder
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "${here}/checks.sh"
build="$1"

scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"' EXIT
files() { (cd "$1" && find . ! -type d | LC_ALL=C sort); }
expected="./bin/boral-setup
./share/doc/boral-setup/LICENSE
./share/doc/boral-setup/README.md
./share/man/man1/boral-setup.1"

# (where the files land, the install's arguments and environment)
for way in prefix destdir; do
  top="${scratch}/${way}"
  mkdir -p "${top}/bin" "${top}/share/man/man1"
  echo "another program" >"${top}/bin/other"
  if [[ "${way}" == prefix ]]; then
    cmake --install "${build}" --prefix "${top}" >/dev/null
  else
    # DESTDIR is the staging root, as a package build uses it.
    DESTDIR="${top}" cmake --install "${build}" --prefix /usr >/dev/null
    top="${top}/usr"
    echo "another program" >"${top}/bin/other"
  fi
  [[ "$(files "${top}" | grep -v '^./bin/other$')" == "${expected}" ]] ||
    fail "${way}: installed"$'\n'"$(files "${top}")"
  cmp -s "${top}/share/man/man1/boral-setup.1" "${root}/doc/boral-setup.1" ||
    fail "${way}: the manual page"
  [[ -x "${top}/bin/boral-setup" ]] || fail "${way}: the program is not executable"

  destdir=""
  [[ "${way}" == destdir ]] && destdir="${scratch}/${way}"
  DESTDIR="${destdir}" cmake --build "${build}" --target uninstall >/dev/null ||
    fail "${way}: uninstall failed"
  [[ "$(files "${top}")" == "./bin/other" ]] ||
    fail "${way}: left after uninstall"$'\n'"$(files "${top}")"
  [[ -d "${top}/share/man/man1" && ! -e "${top}/share/doc/boral-setup" ]] ||
    fail "${way}: the folders after uninstall"
done

# Nothing installed from this build folder: uninstall says so and fails.
if cmake --build "${build}" --target uninstall >"${scratch}/out" 2>&1; then
  fail "uninstall without an install succeeded"
fi
grep -q 'nothing was installed' "${scratch}/out" ||
  fail "uninstall without an install said: $(cat "${scratch}/out")"

finish "install and uninstall"
