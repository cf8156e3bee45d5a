#!/usr/bin/env bash
# Counts the instructions of a whole run on a full table against `cp` of
# the same file and against `/bin/true`, under callgrind. /bin/true is the
# floor: starting a process and binding the C library, with no job at all.
#
# The static program the same build makes (static/tolvek1) is counted too,
# when it is there: no loader, nothing bound at start.
#
# Usage: bench/count_instructions.sh [TOLVEK1] [SCRATCH_DIR]
#   TOLVEK1 defaults to build-bench/tolvek1, SCRATCH_DIR to a new temporary.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../build-bench/tolvek1}")"
static="$(dirname "$program")/static/tolvek1"
source "$here/scratch_table.sh"
enter_scratch_table "${2:-}"

# The instruction total callgrind reports for one command.
count() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : *\([0-9]*\).*/\1/p'
}

# Fresh inputs for each run: tolvek1 replaces its first file.
cp table.txt t.txt && rm -f l.txt
ours=$(count "$program" t.txt l.txt)
cp table.txt t.txt && rm -f u.txt
theirs=$(count cp t.txt u.txt)
floor=$(count /bin/true)

echo "tolvek1 t.txt l.txt: $ours instructions"
if [ -x "$static" ]; then
  cp table.txt t.txt && rm -f l.txt
  echo "static tolvek1:      $(count "$static" t.txt l.txt) instructions"
fi
echo "cp t.txt u.txt:      $theirs instructions"
echo "/bin/true:           $floor instructions"
awk -v a="$ours" -v b="$theirs" -v f="$floor" 'BEGIN {
  printf "ratio tolvek1 / cp:  %.3f\n", a / b
  printf "ratio tolvek1 / /bin/true: %.3f\n", a / f
  printf "above /bin/true: tolvek1 %d, cp %d, ratio %.3f\n", a - f, b - f, (a - f) / (b - f) }'
