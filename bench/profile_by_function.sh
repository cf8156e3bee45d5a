#!/usr/bin/env bash
# Where a repeat run's instructions go, by function: the static program a
# build links, static/tolvek1 (static-pie where it runs, as the .tar.gz
# carries it, so the C library's functions are named too), run once under
# callgrind on the 69-race table with the previous compact list there and
# LANG=C.UTF-8 as its whole environment, then callgrind_annotate, exclusive
# and inclusive.
#
# Usage: bench/profile_by_function.sh [BUILD] [LINES] [PROGRAM]
#   BUILD defaults to build-bench, LINES (per list) to 40, PROGRAM to
#   BUILD/static/tolvek1. The raw profile is left in BUILD/callgrind.out.
#   Needs valgrind (callgrind_annotate) and python3.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath "${1:-$here/../build-bench}")
lines=${2:-40}
program=$(realpath "${3:-$build/static/tolvek1}")
[ -x "$program" ] || { echo "no $program: build it first" >&2; exit 1; }

scratch=$(mktemp -d "$build/tolvek1-profile.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
python3 "$here/make_table.py" "$scratch/t.txt" 69
# The list a first run leaves, then the table again.
(cd "$scratch" && env -i LANG=C.UTF-8 "$program" t.txt l.txt >echo.out) ||
  { echo "$program failed" >&2; exit 1; }
python3 "$here/make_table.py" "$scratch/t.txt" 69
(cd "$scratch" && env -i LANG=C.UTF-8 "$(command -v valgrind)" --tool=callgrind \
  --callgrind-out-file="$build/callgrind.out" --error-exitcode=99 "$program" t.txt l.txt \
  2>callgrind.err >echo.out) || { cat "$scratch/callgrind.err" >&2; exit 1; }
sed -n 's/.*\(Collected : .*\)/\1/p' "$scratch/callgrind.err"

# awk reads every line: a reader that stops early would end the pipe with
# SIGPIPE, and pipefail the script.
for inclusive in no yes; do
  echo "--- inclusive=$inclusive"
  callgrind_annotate --inclusive="$inclusive" "$build/callgrind.out" |
    sed -n '/file:function/,/^-- Auto-annotated/p' | grep -E '^ *[0-9,]+ ' |
    sed "s|$here/../||g; s| \[[^]]*\]$||" | awk -v n="$lines" 'NR <= n'
done
