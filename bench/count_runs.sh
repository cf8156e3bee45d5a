#!/usr/bin/env bash
# Counts the instructions (callgrind) and the system calls (strace -f) of
# whole runs of each build's dynamic and static program on the 69-race
# table, each beside the floor linked as it is (bench/floor.c), in the four
# cases of bench/scenarios.sh: a first run, a repeat run, a repeat run among
# 10,000 other files, and one of the runs of 1,000 tables in one folder
# (its 1,999 other files there). Prints two tables: each figure, and for a
# program its ratio to its floor; the last column is the run among the
# other files over the repeat run, which shows what a folder's size costs.
#
# Usage: bench/count_runs.sh BUILD...
#   Each BUILD configured with -DTOLVEK1_BENCH=ON and built. Needs valgrind,
#   strace and python3. The scratch folder is made in the first BUILD.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/scenarios.sh"
with_pairs "$@"
new_scratch "$1" 1000

# instructions SCENARIO COMMAND...: the total callgrind reports for a run,
# which must succeed.
instructions() {
  local scenario=$1 out total
  shift
  restore "$scratch" "$scenario"
  out=$(cd "$scratch/$scenario" && "${fixed_env[@]}" "$(command -v valgrind)" --tool=callgrind \
    --callgrind-out-file="$scratch/callgrind.out" --error-exitcode=99 "$@" 2>&1 >"$scratch/echo.out") ||
    die "$* failed under callgrind: $out"
  total=$(sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' <<<"$out")
  [ -n "$total" ] || die "no count for $*: $out"
  echo "$total"
}
# system_calls SCENARIO COMMAND...: the calls strace lists for a run (its
# exit, but no signal, counted).
system_calls() {
  local scenario=$1
  shift
  restore "$scratch" "$scenario"
  (cd "$scratch/$scenario" && "${fixed_env[@]}" "$(command -v strace)" -f -qq \
    -o "$scratch/strace.out" "$@" >"$scratch/echo.out") || die "$* failed under strace"
  grep -cv -e '^[0-9]* *--- ' -e '^[0-9]* *+++ ' -e ' resumed>' "$scratch/strace.out"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# table MEASURE TITLE: a row for each floor and each program.
table() {
  local measure=$1 line label program floor scenario f p cells floor_cells
  local -a lines arguments
  mapfile -t lines <<<"$pair_lines"
  printf '| %s |' "$2"
  for scenario in "${scenarios[@]}"; do printf ' %s |' "${scenario_title[$scenario]}"; done
  printf ' %s |\n' "10,000 other files / repeat run"
  printf '| --- %.0s' 0 "${scenarios[@]}" 0
  echo '|'
  for line in "${lines[@]}"; do
    IFS=$'\t' read -r label program floor <<<"$line"
    local -A of_floor=() of_program=()
    for scenario in "${scenarios[@]}"; do
      read -r -a arguments <<<"${scenario_arguments[$scenario]}"
      of_floor[$scenario]=$("$measure" "$scenario" "$floor" "${arguments[@]}")
      of_program[$scenario]=$("$measure" "$scenario" "$program" "${arguments[@]}")
    done
    floor_cells='' cells=''
    for scenario in "${scenarios[@]}"; do
      f=${of_floor[$scenario]} p=${of_program[$scenario]}
      floor_cells+=" $(commas "$f") |"
      cells+=" $(commas "$p") ($(ratio "$p" "$f")) |"
    done
    echo "| floor, $label |$floor_cells $(ratio "${of_floor[crowded]}" "${of_floor[repeat]}") |"
    echo "| $label |$cells $(ratio "${of_program[crowded]}" "${of_program[repeat]}") |"
  done
}

table instructions "instructions (callgrind): figure (ratio to the floor)"
echo
table system_calls "system calls (strace -f): figure (ratio to the floor)"
