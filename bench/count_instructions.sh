#!/usr/bin/env bash
# Counts the instructions of whole runs on a full table under callgrind: a
# first run (no compact list yet) and a repeat run (the previous compact
# list there, as every run after a league's first finds it), of the program
# and of the static program the same build makes beside it
# (static/tolvek1), against `cp` of the same file (to a new name, and over
# an earlier copy) and against `/bin/true`. /bin/true is the floor:
# starting a process and binding the C library, with no job at all.
#
# Usage: bench/count_instructions.sh [TOLVEK1] [SCRATCH_DIR]
#   TOLVEK1 defaults to build-bench/tolvek1, SCRATCH_DIR to a new temporary.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../build-bench/tolvek1}")"
static="$(dirname "$program")/static/tolvek1"
source "$here/scratch_table.sh"
source "$here/floors.sh"
enter_scratch_table "${2:-}"
repeat_run_files "$program" >/dev/null

# The instruction total callgrind reports for one command, which must succeed.
count() {
  local out total
  out=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --error-exitcode=99 "$@" 2>&1 >/dev/null) ||
    { echo "$* failed under callgrind: $out" >&2; exit 1; }
  total=$(sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' <<<"$out")
  [ -n "$total" ] || { echo "no count for $*: $out" >&2; exit 1; }
  echo "$total"
}
# Fresh inputs for each run: tolvek1 replaces its first file. A first run
# finds no list; a repeat run finds the previous one.
first() { cp table.txt t.txt && rm -f l.txt u.txt; }
repeat() { cp table.txt t.txt && cp list.txt l.txt && cp table.txt u.txt; }

floor=$(count /bin/true)
first && cp_first=$(count cp t.txt u.txt)
repeat && cp_repeat=$(count cp t.txt u.txt)
report() {  # report NAME FIRST REPEAT
  awk -v name="$1" -v a="$2" -v b="$3" -v c="$cp_first" -v d="$cp_repeat" -v f="$floor" 'BEGIN {
    printf "%-22s %9d %9d    %5.3f %5.3f    %5.3f %5.3f\n", name, a, b, a / c, b / d, (a - f) / (c - f), (b - f) / (d - f) }'
}
printf '%-22s %19s    %11s    %11s\n' "" "instructions" "ratio to cp" "above true"
printf '%-22s %9s %9s    %5s %5s    %5s %5s\n' "" first repeat first rep. first rep.
first && dynamic_first=$(count "$program" t.txt l.txt)
repeat && dynamic_repeat=$(count "$program" t.txt l.txt)
report "tolvek1" "$dynamic_first" "$dynamic_repeat"
if [ -x "$static" ]; then
  first && static_first=$(count "$static" t.txt l.txt)
  repeat && static_repeat=$(count "$static" t.txt l.txt)
  report "static tolvek1" "$static_first" "$static_repeat"
fi
report "cp t.txt u.txt" "$cp_first" "$cp_repeat"
printf '%-22s %9d   (the floor: "above true" is a ratio of what each takes above it)\n' /bin/true "$floor"
