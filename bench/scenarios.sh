# shellcheck shell=bash
# Sourced by the benchmark scripts: the programs each build holds against
# its floors, and the folders of the runs they are measured in. Needs $here,
# the bench/ folder.

# Every command runs with this environment alone: a run's start reads the
# environment, so a figure would otherwise move with the caller's.
fixed_env=(env -i LANG=C.UTF-8)
crowd=10000

# 1234567 as 1,234,567, whatever the locale.
commas() { sed ':a;s/\B[0-9]\{3\}\>/,&/;ta' <<<"$1"; }

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# What a build is, for the tables: hardened or not, its relocations packed
# or not (read off the program itself).
build_kind() {
  local build=$1 type hardening kind
  type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")
  hardening=$(sed -n 's/^TOLVEK1_HARDENING:[A-Z]*=//p' "$build/CMakeCache.txt")
  if [ "$type" = Release ] && [ "$hardening" = ON ]; then kind=hardened; else kind="not hardened"; fi
  if readelf -dW "$2" | grep -q '(RELR)'; then kind+=", packed"; fi
  echo "$kind"
}

# pairs BUILD...: a line for each program and the floor linked as it is,
# "LABEL<TAB>PROGRAM<TAB>FLOOR": the dynamic program and then the static
# one of each build, which must have been configured with -DTOLVEK1_BENCH=ON.
pairs() {
  local build
  for build; do
    build=$(realpath "$build")
    [ -x "$build/tolvek1" ] && [ -x "$build/bench/floor" ] ||
      die "no $build/tolvek1 or $build/bench/floor: configure $build with -DTOLVEK1_BENCH=ON and build it"
    printf '%s\t%s\t%s\n' "$(basename "$build") dynamic, $(build_kind "$build" "$build/tolvek1")" \
      "$build/tolvek1" "$build/bench/floor"
    if [ -x "$build/static/tolvek1" ]; then
      [ -x "$build/bench/static/floor" ] || die "no $build/bench/static/floor: build it"
      printf '%s\t%s\t%s\n' "$(basename "$build") static, $(build_kind "$build" "$build/static/tolvek1")" \
        "$build/static/tolvek1" "$build/bench/static/floor"
    fi
  done
}

# The cases, each a folder under the scratch folder: a first run (no list
# yet), a repeat run (the previous list there, as every run after a
# league's first finds it), a repeat run among $crowd other files, and a
# repeat run in a folder of $tables tables, each with its list (t0001.txt
# and l0001.txt, ...), whose originals are in tables-orig/.
scenarios=(first repeat crowded tables)
declare -A scenario_title=(
  [first]="first run" [repeat]="repeat run" [crowded]="among 10,000 other files"
  [tables]="among 1,000 tables"
)
# What is put back before a run of the case, and its arguments.
declare -A scenario_restores=(
  [first]="../table.txt>t.txt !l.txt" [repeat]="../table.txt>t.txt ../list.txt>l.txt"
  [crowded]="../table.txt>t.txt ../list.txt>l.txt" [tables]="../tables-orig>."
)
declare -A scenario_arguments=([first]="t.txt l.txt" [repeat]="t.txt l.txt"
  [crowded]="t.txt l.txt" [tables]="t0001.txt l0001.txt")

# lay_out SCRATCH TABLES FLOOR: the 69-race table, the list a run leaves
# and the folders of the cases. The list is FLOOR's: check_floor has made
# sure that its bytes are every program's.
lay_out() {
  local scratch=$1 count=$2 floor=$3 i name
  mkdir -p "$scratch"/{first,repeat,crowded,tables,tables-orig}
  python3 "$here/make_table.py" "$scratch/table.txt" 69
  mkdir "$scratch/made" && cp "$scratch/table.txt" "$scratch/made/t.txt"
  (cd "$scratch/made" && "${fixed_env[@]}" "$floor" t.txt l.txt >echo.out) || die "$floor failed"
  cp "$scratch/made/l.txt" "$scratch/list.txt"
  rm -r "$scratch/made"
  (cd "$scratch/crowded" && seq -f 'other%05.0f.txt' "$crowd" | xargs touch)
  : >"$scratch/runs.txt"
  for ((i = 1; i <= count; i++)); do
    printf -v name '%04d' "$i"
    cp "$scratch/table.txt" "$scratch/tables-orig/t$name.txt"
    cp "$scratch/list.txt" "$scratch/tables-orig/l$name.txt"
    echo "t$name.txt l$name.txt" >>"$scratch/runs.txt"
  done
  [ "$count" = 0 ] || cp "$scratch/tables-orig/"* "$scratch/tables/"
}

# restore SCRATCH SCENARIO: the case's files put back, as before each run.
restore() {
  local entry folder=$1/$2
  for entry in ${scenario_restores[$2]}; do
    if [[ $entry == !* ]]; then
      rm -f "$folder/${entry#!}"
    elif [ -d "$folder/${entry%%>*}" ]; then
      cp "$folder/${entry%%>*}/"* "$folder/${entry#*>}/"
    else
      cp "$folder/${entry%%>*}" "$folder/${entry#*>}"
    fi
  done
}

# check_floor PROGRAM FLOOR SCRATCH: a first and a repeat run of each give
# the same echo, the same files and the same modes (the old files' modes
# are unusual, so that one not kept shows), or the floor is no floor for it.
check_floor() {
  local program=$1 floor=$2 check=$3/check run side file
  for run in first repeat; do
    rm -rf "$check" && mkdir -p "$check"/{program,floor}
    python3 "$here/make_table.py" "$check/program/t.txt" 69
    if [ $run = repeat ]; then
      (cd "$check/program" && "${fixed_env[@]}" "$program" t.txt l.txt >echo.out) ||
        die "$program failed"
      python3 "$here/make_table.py" "$check/program/t.txt" 69
      chmod 604 "$check/program/l.txt"
      cp -p "$check/program/l.txt" "$check/floor/l.txt"
    fi
    chmod 640 "$check/program/t.txt"
    cp -p "$check/program/t.txt" "$check/floor/t.txt"
    for side in program floor; do
      (cd "$check/$side" && "${fixed_env[@]}" "${!side}" t.txt l.txt >echo.out) || die "${!side} failed"
    done
    for file in t.txt l.txt echo.out; do
      cmp -s "$check/program/$file" "$check/floor/$file" ||
        die "$floor's $file in a $run run is not $program's: it is no floor for it"
    done
    for file in t.txt l.txt; do
      [ "$(stat -c %a "$check/program/$file")" = "$(stat -c %a "$check/floor/$file")" ] ||
        die "$floor's $file in a $run run has another mode than $program's"
    done
    [ "$(ls -A "$check/floor")" = "$(printf 'echo.out\nl.txt\nt.txt')" ] || die "$floor left: $(ls -A "$check/floor")"
  done
  rm -rf "$check"
}

# with_pairs BUILD...: sets pair_lines, checks every floor against its
# program in a new scratch folder under the first build (removed on exit).
with_pairs() {
  local label program floor
  pair_lines=$(pairs "$@") || exit 1
  [ -n "$pair_lines" ] || die "usage: $(basename "$0") BUILD..."
  folders=()
  trap 'rm -rf "${folders[@]}"' EXIT
  local scratch
  scratch=$(mktemp -d "$(realpath "$1")/tolvek1-bench.XXXXXX")
  folders+=("$scratch")
  while IFS=$'\t' read -r label program floor; do
    check_floor "$program" "$floor" "$scratch"
  done <<<"$pair_lines"
}

# new_scratch BASE TABLES: a laid-out scratch folder under BASE, removed on
# exit; its path in $scratch, its file system's type in $fs_type.
new_scratch() {
  scratch=$(mktemp -d "$(realpath "$1")/tolvek1-bench.XXXXXX")
  folders+=("$scratch")
  lay_out "$scratch" "$2" "$(cut -f3 <<<"${pair_lines%%$'\n'*}")"
  fs_type=$(findmnt -n -o FSTYPE --target "$scratch" 2>/dev/null | sed -n 1p || true)
  [ -n "$fs_type" ] || fs_type=$(stat -f -c %T "$scratch")
}

# cases SCENARIO...: the lines of bench/interleaved_rounds.py's cases file
# for each program and its floor in each scenario (a row each, a column
# each scenario), run as in bench/count_runs.sh, but the tables case:
# every table through `xargs -P $jobs`.
cases() {
  local scenario line label program floor command
  for scenario; do
    while IFS=$'\t' read -r label program floor; do
      for command in "$floor" "$program"; do
        if [ "$scenario" = tables ]; then
          line="$(command -v xargs) -P $jobs -n 2 -a $scratch/runs.txt $command"
        else
          line="$command ${scenario_arguments[$scenario]}"
        fi
        [ "$command" = "$floor" ] && row="floor, $label" || row=$label
        printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$row" "${scenario_title[$scenario]}" "floor, $label" \
          "$scratch/$scenario" "${scenario_restores[$scenario]}" "$line"
      done
    done <<<"$pair_lines"
  done
}
