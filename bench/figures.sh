#!/usr/bin/env bash
# The figures doc/developing.md holds, all from one run: the counts of
# bench/count_runs.sh, the wall times of bench/compare_wall_time.sh and
# bench/parallel_tables.sh, each program against the floor linked as it is,
# with the date, the commit, the machine and the load (uptime) before and
# after each step, since wall-time ratios move with the load.
#
# Usage: [ROUNDS=300] [BATCHES=5] [TABLES=1000] [JOBS=15] [TABLE_ROUNDS=20]
#        [DISK=FIRST_BUILD] bench/figures.sh BUILD...
#   Each BUILD configured with -DTOLVEK1_BENCH=ON and built; for the two the
#   document shows:
#     cmake -S . -B build-bench -DTOLVEK1_BENCH=ON -DBUILD_TESTING=OFF -DTOLVEK1_HARDENING=OFF -DCMAKE_BUILD_TYPE=Release
#     cmake --preset release -B build-bench-release -DTOLVEK1_BENCH=ON
#   then cmake --build each, and bench/figures.sh build-bench build-bench-release.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -gt 0 ] || { echo "usage: $(basename "$0") BUILD..." >&2; exit 1; }

load() { echo "load: $(uptime | sed 's/.*load average: *//') (uptime, 1, 5 and 15 minutes)"; }
commit=$(git -C "$here" rev-parse --short HEAD)
git -C "$here" diff --quiet HEAD || commit+=" with changes not committed"
echo "Measured on $(date -u +%Y-%m-%d) at commit $commit, on $(nproc) cores, Linux $(uname -r)."
echo
load
echo
"$here/count_runs.sh" "$@"
echo
load
echo
ROUNDS=${ROUNDS:-300} BATCHES=${BATCHES:-5} "$here/compare_wall_time.sh" "$@"
load
echo
ROUNDS=${TABLE_ROUNDS:-20} BATCHES=${TABLE_BATCHES:-4} "$here/parallel_tables.sh" "$@"
load
