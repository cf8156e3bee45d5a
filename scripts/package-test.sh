#!/usr/bin/env bash
# Builds the release packages with the "package" workflow preset (a .deb and
# a .tar.gz in build-release/) and checks them: lintian finds no error and no
# warning in the .deb, the program is hardened as Debian builds it, and both
# packages carry the licence, the README and the manual page.
#
#   scripts/package-test.sh
#
# Needs lintian, dpkg-dev (dpkg-shlibdeps, dpkg-parsechangelog), binutils
# (readelf) and gzip.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "package-test: $*" >&2; exit 1; }
for tool in lintian dpkg-shlibdeps dpkg-parsechangelog readelf gzip; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done

build=build-release
rm -f "$build"/*.deb "$build"/*.tar.gz
cmake --workflow --preset package
shopt -s nullglob
debs=("$build"/tolvek1_*.deb)
tgzs=("$build"/tolvek1-*-Linux.tar.gz)
[ ${#debs[@]} = 1 ] && [ ${#tgzs[@]} = 1 ] || die "expected one .deb and one .tar.gz in $build"
deb=${debs[0]} tgz=${tgzs[0]}
version=$(dpkg-deb -f "$deb" Version)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

failed=0
check() {  # check NAME COMMAND...: runs COMMAND, reports NAME
  local name=$1
  shift
  if "$@"; then echo "ok   $name"; else echo "FAIL $name"; failed=$((failed + 1)); fi
}

echo "== lintian $deb"
lintian --fail-on error,warning --display-info "$deb" || die "lintian: errors or warnings in $deb"

dpkg-deb -x "$deb" "$scratch/deb"
mkdir "$scratch/tgz"
tar -xzf "$tgz" -C "$scratch/tgz"
d=$scratch/deb/usr t=$scratch/tgz/tolvek1-$version-Linux
doc=share/doc/tolvek1

# The licence in Debian's form: the same text, one space in, " ." for a blank line.
licence_in_copyright() {
  sed -n '/^License: /,$p' "$d/$doc/copyright" | tail -n +2 | sed 's/^ //; s/^\.$//' |
    cmp -s - <(tail -n +5 LICENSE) && grep -qx 'Copyright: 2026 tolvek1 developers' "$d/$doc/copyright"
}
# gzip -n: no name and no time in the header (flags byte and mtime all zero).
reproducible_gzip() {
  [ "$(od -An -tx1 -j3 -N5 "$1" | tr -d ' ')" = 0000000000 ] && cmp -s <(gzip -dc "$1") "$2"
}
changelog_version() {
  gzip -dc "$d/$doc/changelog.gz" >"$scratch/changelog"
  [ "$(dpkg-parsechangelog -l "$scratch/changelog" -S Version)" = "$version" ]
}
# What Debian's hardening leaves in a program (grep reads whole listings:
# with pipefail a grep -q that stops early would fail the pipe).
hardened() {
  local program headers dynamic symbols
  program=$(readelf -hW "$1") headers=$(readelf -lW "$1") dynamic=$(readelf -dW "$1")
  symbols=$(readelf -sW --dyn-syms "$1")
  grep -q 'Type: *DYN' <<<"$program" && grep -q GNU_RELRO <<<"$headers" &&
    grep -q BIND_NOW <<<"$dynamic" && grep -q ' __stack_chk_fail@' <<<"$symbols" &&
    grep -Eq ' __[a-z]+_chk@' <<<"$symbols"
}

echo "== the .deb"
check "the copyright file holds the licence" licence_in_copyright
check "the changelog is the version packaged" changelog_version
check "the manual page is gzip -9n of doc/tolvek1.1" reproducible_gzip "$d/share/man/man1/tolvek1.1.gz" doc/tolvek1.1
check "the changelog is gzipped without name or time" reproducible_gzip "$d/$doc/changelog.gz" packaging/debian/changelog
check "the README" cmp -s "$d/$doc/README.md" README.md
check "relro, bind-now, PIE, stack protector and fortified calls" hardened "$d/bin/tolvek1"
echo "== the .tar.gz"
check "the licence" cmp -s "$t/$doc/LICENSE" LICENSE
check "the README" cmp -s "$t/$doc/README.md" README.md
check "the manual page" reproducible_gzip "$t/share/man/man1/tolvek1.1.gz" doc/tolvek1.1
check "the program" cmp -s "$t/bin/tolvek1" "$d/bin/tolvek1"

[ "$failed" = 0 ] || die "$failed package checks failed"
