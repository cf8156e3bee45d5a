#!/usr/bin/env bash
# Wall time of a whole run on a full table, as a ratio to the floor: the
# same system calls done by bench/floor.c with nothing else. Timed in
# interleaved rounds (bench/interleaved_rounds.py): the floor, the dynamic
# and the static tolvek1, `cp` of the table and bench/recentre.py (the job
# in plain Python, which syncs nothing), each once per round in a shuffled
# order, first in a folder on the disk and then on a tmpfs (/dev/shm),
# where a sync costs next to nothing. Printed per file system: each one's
# median ratio to the floor over the rounds.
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

folders=()
trap 'rm -rf "${folders[@]}"' EXIT
bin="$(mktemp -d)"
folders+=("$bin")
# Nothing of a C library or a loader: the floor's calls are all its own.
"${CC:-cc}" -O2 -static -nostdlib -fno-pie -no-pie -ffreestanding -fno-stack-protector \
  -fno-tree-loop-distribute-patterns -o "$bin/floor" "$here/floor.c"
# The interpreter itself, not a wrapper script that may stand in for it.
python="$(python3 -c 'import sys; print(sys.executable)')"

source "$here/scratch_table.sh"
for base in "$disk" /dev/shm; do
  scratch="$(mktemp -d "$base/tolvek1-bench.XXXXXX")"
  folders+=("$scratch")
  (
    enter_scratch_table "$scratch"
    # The floor writes as many bytes as a run does.
    cp table.txt t.txt
    "$program" t.txt l.txt >echo.txt
    sizes="$(wc -c <t.txt) $(wc -c <l.txt) $(wc -c <echo.txt)"
    type="$(findmnt -n -o FSTYPE --target . 2>/dev/null | head -n 1 || true)"
    [ -n "$type" ] || type="$(stat -f -c %T .)"
    echo "== $type ($scratch), $rounds rounds"
    python3 "$here/interleaved_rounds.py" "$rounds" \
      "floor=$bin/floor t.txt l.txt ${sizes// / }" \
      "tolvek1 (dynamic)=$program t.txt l.txt" \
      "tolvek1 (static)=$static t.txt l.txt" \
      "cp=cp t.txt u.txt" \
      "recentre.py=$python $here/recentre.py t.txt l.txt"
  )
done
