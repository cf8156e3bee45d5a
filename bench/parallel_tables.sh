#!/usr/bin/env bash
# Wall time of many repeat runs side by side: TABLES tables, each with the
# previous compact list beside it, put through `xargs -P JOBS`, as a league
# server re-rating every division at once might do it; beside it the two
# floors (bench/floor.c and bench/floor_libc.c) through the same xargs. The
# floors name their temporaries for their targets, so they run in parallel
# in one folder as tolvek1 does. Timed in interleaved rounds
# (bench/interleaved_rounds.py), every table and list put back before each
# command, first in a folder on the disk and then on a tmpfs (/dev/shm).
# Printed per file system: each command's median ratio to each floor.
#
# Usage: bench/parallel_tables.sh [TOLVEK1] [TABLES] [JOBS] [ROUNDS] [DISK_DIR]
#   TOLVEK1 defaults to build-bench/tolvek1 (and static/tolvek1 beside it),
#   TABLES to 1000, JOBS to 15, ROUNDS to 20, DISK_DIR to the build folder.
#   Needs a C compiler (cc), python3, xargs and /dev/shm.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../build-bench/tolvek1}")"
static="$(dirname "$program")/static/tolvek1"
tables="${2:-1000}"
jobs="${3:-15}"
rounds="${4:-20}"
disk="$(realpath "${5:-$(dirname "$program")}")"
[ -x "$program" ] && [ -x "$static" ] || { echo "no $program or no $static" >&2; exit 1; }

time_rounds() {
  local i t l restores=()
  : >runs.txt
  : >floor_runs.txt
  for ((i = 1; i <= tables; i++)); do
    printf -v t 't%04d.txt' "$i"
    printf -v l 'l%04d.txt' "$i"
    restores+=(--restore "table.txt=$t" --restore "list.txt=$l")
    echo "$t $l" >>runs.txt
    echo "$t $l $sizes" >>floor_runs.txt
  done
  echo "== $type ($scratch): $tables repeat runs through xargs -P $jobs, $rounds rounds"
  python3 "$here/interleaved_rounds.py" "$rounds" "${restores[@]}" \
    "floor=xargs -P $jobs -n 5 -a floor_runs.txt $bin/floor" \
    "floor_libc=xargs -P $jobs -n 5 -a floor_runs.txt $bin/floor_libc" \
    "tolvek1 (dynamic)=xargs -P $jobs -n 2 -a runs.txt $program" \
    "tolvek1 (static)=xargs -P $jobs -n 2 -a runs.txt $static"
}
source "$here/floors.sh"
on_each_file_system "$disk" "$program" time_rounds
