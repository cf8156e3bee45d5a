#!/usr/bin/env bash
# Builds the release packages with the "package" workflow preset (a .deb, a
# .tar.gz and SHA256SUMS in build-release/) and checks them: lintian finds no
# error and no warning in the .deb, its program is hardened as Debian builds
# it, the archive's program is static and hardened as far as a static
# program can be, runs in an empty root (only itself and a table) and gives
# the dynamic program's bytes, both programs' relative relocations are
# packed, both packages carry the licence, the README
# and the manual page, and SHA256SUMS holds both. Last, a build linked with
# -static-pie and the built-in runtime either runs or stops at configure.
#
#   scripts/package-test.sh
#
# Needs lintian, dpkg-dev (dpkg-shlibdeps, dpkg-parsechangelog), binutils
# (readelf), gzip, coreutils (sha256sum, chroot) and, when not root,
# util-linux's unshare with user namespaces allowed.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "package-test: $*" >&2; exit 1; }
for tool in lintian dpkg-shlibdeps dpkg-parsechangelog readelf gzip; do
  command -v "$tool" >/dev/null || die "$tool is missing"
done

build=build-release
rm -f "$build"/*.deb "$build"/*.tar.gz "$build"/SHA256SUMS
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
# Static: no loader asked for and no shared library needed.
static() {
  local headers dynamic
  headers=$(readelf -lW "$1") dynamic=$(readelf -dW "$1")
  ! grep -q INTERP <<<"$headers" && ! grep -q NEEDED <<<"$dynamic"
}
# What applies to a static program: PIE (static-pie), relro, bind-now, and
# in the build's unstripped copy (the same build ID) the stack protector
# and fortified calls.
static_hardened() {
  local program headers dynamic symbols
  program=$(readelf -hW "$1") headers=$(readelf -lW "$1") dynamic=$(readelf -dW "$1")
  symbols=$(readelf -sW "$2")
  [ "$(build_id "$1")" = "$(build_id "$2")" ] && grep -q 'Type: *DYN' <<<"$program" &&
    grep -q GNU_RELRO <<<"$headers" && grep -q BIND_NOW <<<"$dynamic" &&
    grep -q ' __stack_chk_fail$' <<<"$symbols" && grep -Eq ' __[a-z]+_chk$' <<<"$symbols"
}
build_id() { readelf -nW "$1" | sed -n 's/.*Build ID: *//p'; }
# Relative relocations packed (DT_RELR): a bitmap to apply before main, not
# one entry an address.
packed() {
  local dynamic
  dynamic=$(readelf -dW "$1")
  grep -q '(RELR)' <<<"$dynamic"
}
# The archive's program in a root holding only itself and the example, and
# the .deb's on a copy of the example: the same status, echo and files.
same_in_empty_root() {
  local root=$scratch/root plain=$scratch/plain
  mkdir "$root" "$plain"
  cp "$t/bin/tolvek1" "$root/" && cp examples/ratings.txt "$root/" && cp examples/ratings.txt "$plain/"
  local enter
  if [ "$(id -u)" = 0 ]; then
    enter=(chroot "$root")
  elif unshare --user --map-root-user --root="$root" /tolvek1 --version >/dev/null 2>&1; then
    enter=(unshare --user --map-root-user --root="$root" --wd=/)
  else
    echo "not root, and unshare may not make a user namespace here: no empty root" >&2
    return 1
  fi
  local status=0 plain_status=0
  "${enter[@]}" /tolvek1 ratings.txt list.txt >"$scratch/root.out" 2>"$scratch/root.err" || status=$?
  (cd "$plain" && "$d/bin/tolvek1" ratings.txt list.txt >"$scratch/plain.out" 2>"$scratch/plain.err") ||
    plain_status=$?
  [ "$status" = 0 ] && [ "$plain_status" = 0 ] && [ -s "$scratch/root.out" ] &&
    cmp "$scratch/root.out" "$scratch/plain.out" && cmp "$scratch/root.err" "$scratch/plain.err" &&
    cmp "$root/ratings.txt" "$plain/ratings.txt" && cmp "$root/list.txt" "$plain/list.txt" &&
    [ "$(ls -A "$root" | sort | tr '\n' ' ')" = "list.txt ratings.txt tolvek1 " ]
}
sums_of_both() {
  (cd "$build" && sha256sum --strict -c SHA256SUMS) &&
    [ "$(cut -d' ' -f3 "$build/SHA256SUMS" | sort | tr '\n' ' ')" = "$(basename "$tgz") $(basename "$deb") " ]
}
# The combination that once linked a program crashing before main: it runs
# and gives the example's bytes, or the configure stops saying what goes
# together.
static_pie_with_runtime() {
  local dir=$scratch/static-pie log=$scratch/static-pie.log
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_EXE_LINKER_FLAGS=-static-pie >"$log" 2>&1; then
    grep -q 'go together' "$log" || { cat "$log" >&2; return 1; }
    return 0
  fi
  cmake --build "$dir" --target tolvek1 -j 4 >>"$log" 2>&1 || { cat "$log" >&2; return 1; }
  mkdir "$scratch/static-pie-run" && cp examples/ratings.txt "$scratch/static-pie-run/"
  (cd "$scratch/static-pie-run" && "$dir/tolvek1" ratings.txt list.txt >out) &&
    cmp "$scratch/static-pie-run/out" "$scratch/plain.out" &&
    cmp "$scratch/static-pie-run/list.txt" "$scratch/plain/list.txt"
}

echo "== the .deb"
check "the copyright file holds the licence" licence_in_copyright
check "the changelog is the version packaged" changelog_version
check "the manual page is gzip -9n of doc/tolvek1.1" reproducible_gzip "$d/share/man/man1/tolvek1.1.gz" doc/tolvek1.1
check "the changelog is gzipped without name or time" reproducible_gzip "$d/$doc/changelog.gz" packaging/debian/changelog
check "the README" cmp -s "$d/$doc/README.md" README.md
check "relro, bind-now, PIE, stack protector and fortified calls" hardened "$d/bin/tolvek1"
check "relative relocations packed" packed "$d/bin/tolvek1"
echo "== the .tar.gz"
check "the licence" cmp -s "$t/$doc/LICENSE" LICENSE
check "the README" cmp -s "$t/$doc/README.md" README.md
check "the manual page" reproducible_gzip "$t/share/man/man1/tolvek1.1.gz" doc/tolvek1.1
check "the program is static" static "$t/bin/tolvek1"
check "static-pie, relro, bind-now, stack protector and fortified calls" \
  static_hardened "$t/bin/tolvek1" "$build/static/tolvek1"
check "relative relocations packed" packed "$t/bin/tolvek1"
check "in an empty root, the same status, echo and files as the .deb's program" same_in_empty_root
# Each entry once: tar lists a directory twice if two components made it.
check "each entry listed once" test -z "$(tar -tzf "$tgz" | sort | uniq -d)"
echo "== SHA256SUMS"
check "both packages, and they match" sums_of_both
echo "== a build linked -static-pie with the built-in runtime"
check "runs, or stops at configure saying what goes together" static_pie_with_runtime

[ "$failed" = 0 ] || die "$failed package checks failed"
