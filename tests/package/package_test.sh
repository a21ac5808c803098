#!/usr/bin/env bash
# Builds the Debian source and binary packages with dpkg-buildpackage from a
# copy of the tree, and the binary packages again from a copy in another
# folder: the two must be the same byte for byte. Checks the first build
# with lintian (no error; no warning but those the README names), the
# package's contents and the program's hardening, and runs the autopkgtest
# against the program unpacked into a scratch root.
#
#   tests/package/package_test.sh build-folder
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
source "${here}/checks.sh"
build="$1"

rm -rf "${build}"
mkdir -p "${build}"
build="$(cd "${build}" && pwd)"

# The tree as it stands, its changes included, without what git ignores.
copy_tree() {
  mkdir -p "$1"
  if git -C "${root}" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "${root}" && git ls-files -z -co --exclude-standard |
      while IFS= read -r -d '' file; do
        [[ -e "${file}" ]] && printf '%s\0' "${file}"
      done | xargs -0 cp -P --parents -t "$1")
  else
    tar -C "${root}" --exclude='./build*' --exclude=./game --exclude=./obj-* \
      -cf - . | tar -C "$1" -xf -
  fi
}

export DEB_BUILD_OPTIONS="parallel=$(nproc)"
# The packages' times come from debian/changelog, as dpkg-buildpackage sets
# them when nothing else does.
unset SOURCE_DATE_EPOCH
first="${build}/first/boral-setup"
second="${build}/elsewhere/src/boral-setup-copy"
copy_tree "${first}"
copy_tree "${second}"
(cd "${first}" && dpkg-buildpackage -us -uc >../build.log 2>&1) ||
  { tail -n 30 "${build}/first/build.log" >&2; fail "dpkg-buildpackage"; exit 1; }
(cd "${second}" && dpkg-buildpackage -us -uc -b >../build.log 2>&1) ||
  { tail -n 30 "${build}/elsewhere/src/build.log" >&2; fail "dpkg-buildpackage, again"; exit 1; }

version="$(dpkg-parsechangelog -l "${root}/debian/changelog" -S Version)"
arch="$(dpkg --print-architecture)"
deb="${build}/first/boral-setup_${version}_${arch}.deb"
for name in "boral-setup_${version}_${arch}.deb" "boral-setup-dbgsym_${version}_${arch}.deb"; do
  cmp "${build}/first/${name}" "${build}/elsewhere/src/${name}" ||
    fail "${name} differs between the two builds"
done
for name in "boral-setup_${version}.dsc" "boral-setup_${version}.tar.xz"; do
  [[ -f "${build}/first/${name}" ]] || fail "no source package: ${name}"
done

# Every tag is shown; an error, or a warning that the README does not name
# under "The Debian package", fails.
lintian --display-info --pedantic --display-experimental "${build}/first/boral-setup_${version}_${arch}.changes" \
  >"${build}/lintian.txt" 2>&1 || true
grep -v 'running with root privileges' "${build}/lintian.txt" || true
named="$(awk '/^### The Debian package/ { inside = 1; next } /^#/ { inside = 0 }
              inside && /^- `[a-z0-9-]+`/ { gsub(/`/, "", $2); print $2 }' "${root}/README.md")"
while read -r level tag; do
  case "${level}" in
  E:) fail "lintian error: ${tag}" ;;
  W:) grep -qx "${tag}" <<<"${named}" || fail "lintian warning not in the README: ${tag}" ;;
  esac
done < <(awk '$1 ~ /^[EW]:$/ { print $1, $3 }' "${build}/lintian.txt")

contents="$(dpkg-deb -c "${deb}" | awk '$1 !~ /^d/ { print $1, $2, $NF }')"
expected="-rwxr-xr-x root/root ./usr/bin/boral-setup
-rw-r--r-- root/root ./usr/share/doc/boral-setup/README.md.gz
-rw-r--r-- root/root ./usr/share/doc/boral-setup/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/boral-setup/copyright
-rw-r--r-- root/root ./usr/share/man/man1/boral-setup.1.gz"
[[ "$(LC_ALL=C sort -k 3 <<<"${contents}")" == "${expected}" ]] ||
  fail "package contents:"$'\n'"${contents}"
# Every file's time is the changelog's, not the build's.
epoch="$(dpkg-parsechangelog -l "${root}/debian/changelog" -S Timestamp)"
newer="$(dpkg-deb --fsys-tarfile "${deb}" | tar -tv --full-time |
  awk -v stamp="$(date -u -d "@${epoch}" '+%Y-%m-%d %H:%M:%S')" '$4 " " $5 != stamp')"
[[ -z "${newer}" ]] || fail "files not at the changelog's time:"$'\n'"${newer}"
depends="$(dpkg-deb -f "${deb}" Depends)"
[[ "${depends}" == *libc6* ]] || fail "Depends is '${depends}': not linked dynamically?"

scratch="$(mktemp -d)"
trap 'rm -rf "${scratch}"' EXIT
dpkg-deb -x "${deb}" "${scratch}/root"
bash "${here}/hardening_test.sh" dynamic "${scratch}/root/usr/bin/boral-setup" ||
  fail "the packed program's hardening"
zcat "${scratch}/root/usr/share/man/man1/boral-setup.1.gz" |
  cmp -s - "${root}/doc/boral-setup.1" || fail "the packed manual page"
grep -q '^License: Expat' "${scratch}/root/usr/share/doc/boral-setup/copyright" ||
  fail "the packed copyright file"

# The autopkgtest, run from the built tree as autopkgtest runs it.
mkdir "${scratch}/tmp"
(cd "${first}" && AUTOPKGTEST_TMP="${scratch}/tmp" BIN_DIR="${scratch}/root/usr/bin" \
  debian/tests/scripted-example) || fail "debian/tests/scripted-example"

finish "Debian package"
