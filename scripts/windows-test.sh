#!/usr/bin/env bash
# Cross-builds tolvek1.exe with MinGW-w64 (static) and its download, runs
# the suite's end-to-end cases against it under wine (the "wine" preset:
# end_to_end_test, example_test and windows_test, whose cases compare every
# output byte with the Linux build's and check what is particular to
# Windows), then checks the download, tolvek1-VERSION-win64.zip.
#
#   scripts/windows-test.sh [ctest options for the wine preset...]
#
# Needs x86_64-w64-mingw32-g++, wine (or wine64), cmake, unzip and groff
# (for the manual in the .zip).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

die() { echo "windows-test: $*" >&2; exit 1; }

cmake --workflow --preset windows
cmake --preset wine
cmake --build --preset wine
ctest --preset wine "$@"

# --- the download ---------------------------------------------------------------

version=$(sed -n 's/^project(tolvek1 VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
top=tolvek1-$version-win64
zip=$root/build-mingw/$top.zip
[[ -f "$zip" ]] || die "no $zip"

expected=$(printf '%s\n' "$top/" "$top/LICENSE.txt" "$top/README.txt" "$top/examples/" \
  "$top/examples/ratings.txt" "$top/tolvek1.exe" "$top/tolvek1.txt" | LC_ALL=C sort)
got=$(unzip -Z1 "$zip" | LC_ALL=C sort)
# A directory entry may be missing from the listing: unzip makes it anyway.
missing=$(LC_ALL=C comm -23 <(grep -v '/$' <<<"$expected") <(echo "$got"))
extra=$(LC_ALL=C comm -13 <(echo "$expected") <(echo "$got"))
[[ -z "$missing$extra" ]] || die "the .zip: missing [$missing], unexpected [$extra]"

scratch=$(mktemp -d)
export WINEDEBUG=-all WINEPREFIX=$root/build-wine/tests/wine-prefix LC_ALL=C.UTF-8
wine=$(command -v wine || command -v wine64) || die "no wine"
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")
finish() {
  # Gone before this returns: a next run must not meet a server shutting down.
  "$wineserver" -k >/dev/null 2>&1 || true
  "$wineserver" -w >/dev/null 2>&1 || true
  rm -rf "$scratch"
}
trap finish EXIT
# Started with nothing of ours, so that it holds none of our pipes open.
"$wineserver" -p30 </dev/null >/dev/null 2>&1 || true

unzip -q "$zip" -d "$scratch"
u=$scratch/$top
# crlf_of FILE SOURCE: FILE is SOURCE's text with every line ending CR LF.
crlf_of() {
  [[ -s "$1" ]] && [[ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ]] &&
    ! LC_ALL=C grep -qv $'\r$' "$1" && { [[ -z "$2" ]] || tr -d '\r' <"$1" | cmp -s - "$2"; }
}
# ASCII, or UTF-8 behind a byte-order mark: what older Notepads show as it is.
plain_for_notepad() {
  [[ "$(head -c 3 "$1" | od -An -tx1 | tr -d ' ')" = efbbbf ]] || ! LC_ALL=C grep -qP '[^\t\r\x20-\x7e]' "$1"
}
for pair in "LICENSE.txt LICENSE" "README.txt packaging/windows/README.txt" "tolvek1.txt -"; do
  read -r name source <<<"$pair"
  if [[ "$source" = - ]]; then source=; else source=$root/$source; fi
  crlf_of "$u/$name" "$source" || die "$name is not text with CR LF: $(head -c 200 "$u/$name" | od -An -c | head -3)"
  plain_for_notepad "$u/$name" ||
    die "$name is neither ASCII nor UTF-8 behind a byte-order mark: $(LC_ALL=C grep -nP '[^\t\r\x20-\x7e]' "$u/$name" | head -3)"
done
# Written for someone who runs the program, not for who builds it.
grep -q 'tolvek1.exe ratings.txt list.txt' "$u/README.txt" && grep -q 'PowerShell' "$u/README.txt" &&
  grep -q 'ERRORLEVEL' "$u/README.txt" && ! grep -Eqi 'cmake|apt-get|preset' "$u/README.txt" ||
  die "README.txt is not for Windows users: $(head -n 3 "$u/README.txt" | tr '\r\n' '  ')"
# Rendered, not the page's source: the NAME section as man shows it.
grep -q $'^       tolvek1 - re-centre' "$u/tolvek1.txt" && ! grep -q '^\.TH' "$u/tolvek1.txt" ||
  die "tolvek1.txt is not the manual rendered: $(head -n 8 "$u/tolvek1.txt" | tr '\r\n' '  ')"

# The program as shipped, on the example as shipped: the golden outputs.
cmp -s "$u/examples/ratings.txt" examples/ratings.txt || die "the .zip's examples/ratings.txt is not the example"
run=$scratch/run
mkdir "$run"
cp "$u/examples/ratings.txt" "$run/ratings.txt"
printf 'an old list\r\n' >"$run/list.txt"
status=0
(cd "$run" && exec "$wine" "$u/tolvek1.exe" ratings.txt list.txt) >"$scratch/out" 2>"$scratch/err" </dev/null || status=$?
[[ $status = 0 && ! -s "$scratch/err" ]] || die "the shipped program on the shipped example: exit $status; $(head -c 300 "$scratch/err")"
cmp -s "$scratch/out" tests/golden/example_console.txt && cmp -s "$run/ratings.txt" tests/golden/example_numbered.txt &&
  cmp -s "$run/list.txt" tests/golden/example_list.txt ||
  die "the shipped program on the shipped example does not give the golden outputs"
echo "windows-test: the .zip holds the program, LICENSE.txt, README.txt, the manual and the example;" \
  "its texts are CR LF and ASCII; its program gives the golden outputs"
