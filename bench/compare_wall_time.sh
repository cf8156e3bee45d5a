#!/usr/bin/env bash
# Wall time of a repeat run on a full table (the table and the previous
# compact list both there, as every run after a league's first finds them),
# as ratios to two floors: bench/floor.c, the same system calls with no C
# library, and bench/floor_libc.c, the same calls through the C library,
# whose start every C or C++ program pays. Timed in interleaved rounds
# (bench/interleaved_rounds.py): the two floors, the dynamic and the static
# tolvek1, `cp` of the table over an earlier copy and bench/recentre.py (the
# job in plain Python, which syncs nothing), each once per round in a
# shuffled order, each starting from the table, the previous list and the
# earlier copy put back; first in a folder on the disk and then on a tmpfs
# (/dev/shm), where a sync costs next to nothing. Printed per file system:
# each one's median ratio to each floor over the rounds.
#
# Usage: bench/compare_wall_time.sh [TOLVEK1] [ROUNDS] [DISK_DIR]
#   TOLVEK1 defaults to build-bench/tolvek1; the static program is the one
#   the same build makes beside it, static/tolvek1. ROUNDS defaults to 300.
#   DISK_DIR, where the disk's scratch folder is made, to the build folder.
#   Needs a C compiler (cc), python3 and /dev/shm.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../build-bench/tolvek1}")"
static="$(dirname "$program")/static/tolvek1"
rounds="${2:-300}"
disk="$(realpath "${3:-$(dirname "$program")}")"
[ -x "$program" ] && [ -x "$static" ] || { echo "no $program or no $static" >&2; exit 1; }

# The interpreter itself, not a wrapper script that may stand in for it.
python="$(python3 -c 'import sys; print(sys.executable)')"

# The floors write as many bytes as a run does.
time_rounds() {
  echo "== $type ($scratch), $rounds rounds, repeat runs"
  python3 "$here/interleaved_rounds.py" "$rounds" \
    --restore table.txt=t.txt --restore list.txt=l.txt --restore table.txt=u.txt \
    "floor=$bin/floor t.txt l.txt $sizes" \
    "floor_libc=$bin/floor_libc t.txt l.txt $sizes" \
    "tolvek1 (dynamic)=$program t.txt l.txt" \
    "tolvek1 (static)=$static t.txt l.txt" \
    "cp=cp t.txt u.txt" \
    "recentre.py=$python $here/recentre.py t.txt l.txt"
}
source "$here/floors.sh"
on_each_file_system "$disk" "$program" time_rounds
