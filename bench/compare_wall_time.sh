#!/usr/bin/env bash
# Wall time of whole runs of each build's dynamic and static program on the
# 69-race table, each as a ratio to the floor linked as it is
# (bench/floor.c), in interleaved rounds (bench/interleaved_rounds.py): a
# first run, a repeat run and a repeat run among 10,000 other files (the
# cases of bench/scenarios.sh), every command once a round in a new
# shuffled order, each starting from its files put back and everything
# synced. First in a folder on the disk, then on a tmpfs (/dev/shm), where
# a sync costs next to nothing. Prints a table per file system: each
# floor's median time, and each program's median ratio to its floor, with
# the lowest and the highest median of BATCHES runs of equal length in
# brackets: how far it moves from run to run.
#
# Usage: [ROUNDS=300] [BATCHES=5] [DISK=FIRST_BUILD] bench/compare_wall_time.sh BUILD...
#   Each BUILD configured with -DTOLVEK1_BENCH=ON and built; DISK is where
#   the disk's scratch folder is made. Needs python3 and /dev/shm.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/scenarios.sh"
rounds=${ROUNDS:-300} batches=${BATCHES:-5}
with_pairs "$@"
for base in "${DISK:-$1}" /dev/shm; do
  new_scratch "$base" 0
  cases first repeat crowded >"$scratch/cases.txt"
  python3 "$here/interleaved_rounds.py" "$rounds" "$batches" "$scratch/cases.txt" \
    "wall time, $fs_type, $rounds rounds"
  echo
done
