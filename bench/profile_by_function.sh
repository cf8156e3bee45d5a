#!/usr/bin/env bash
# Where a whole run's instructions go, by function: a fully static build
# (so the C library's functions are named too) run once under callgrind on
# the 69-race table, then callgrind_annotate, exclusive and inclusive.
#
# Usage: bench/profile_by_function.sh [BUILD_DIR] [LINES]
#   BUILD_DIR defaults to build-profile, LINES (per list) to 40. The raw
#   profile is left in BUILD_DIR/callgrind.out.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(realpath -m "${1:-$here/../build-profile}")"
lines="${2:-40}"
cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS=-g -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$build" --target tolvek1 -j 4 >/dev/null

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
python3 "$here/make_table.py" "$scratch/t.txt" 69
(cd "$scratch" && valgrind --tool=callgrind --callgrind-out-file="$build/callgrind.out" \
  "$build/tolvek1" t.txt l.txt 2>&1 >/dev/null | sed -n 's/.*\(Collected : .*\)/\1/p')

for inclusive in no yes; do
  echo "--- inclusive=$inclusive"
  callgrind_annotate --inclusive="$inclusive" "$build/callgrind.out" 2>/dev/null |
    sed -n '/file:function/,/^-- Auto-annotated/p' | grep -E '^ *[0-9,]+ ' |
    sed "s|$here/../||g; s| \[[^]]*\]$||" | head -n "$lines"
done
