#!/usr/bin/env bash
# Wall time of many repeat runs side by side: TABLES tables in one folder,
# each with the previous compact list beside it, put through
# `xargs -P JOBS`, as a league server re-rating every division at once
# might do it; beside each program its floor (bench/floor.c, linked as it
# is) through the same xargs. Timed in interleaved rounds
# (bench/interleaved_rounds.py), every table and list put back before each
# command, first in a folder on the disk and then on a tmpfs (/dev/shm).
# Prints a table: each floor's median time, and each program's median ratio
# to its floor, with the lowest and highest median of BATCHES runs of
# equal length in brackets.
#
# Usage: [TABLES=1000] [JOBS=15] [ROUNDS=20] [BATCHES=4] [DISK=FIRST_BUILD] bench/parallel_tables.sh BUILD...
#   Each BUILD configured with -DTOLVEK1_BENCH=ON and built. Needs python3,
#   xargs and /dev/shm.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/scenarios.sh"
tables=${TABLES:-1000} jobs=${JOBS:-15} rounds=${ROUNDS:-20} batches=${BATCHES:-4}
scenario_title[tables]="$(commas "$tables") tables through xargs -P $jobs"
with_pairs "$@"
for base in "${DISK:-$1}" /dev/shm; do
  new_scratch "$base" "$tables"
  cases tables >"$scratch/cases.txt"
  python3 "$here/interleaved_rounds.py" "$rounds" "$batches" "$scratch/cases.txt" \
    "wall time, $fs_type, $rounds rounds"
  echo
done
