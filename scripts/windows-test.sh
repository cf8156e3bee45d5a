#!/usr/bin/env bash
# Cross-builds tolvek1.exe with MinGW-w64 (static) and checks it under Wine:
# the same bytes as the Linux build in both files and on stdout, and the same
# diagnostics (each ending in CR LF, Windows's own line end) for a set of
# tables, then what is particular to Windows (names, devices, read-only
# files, one file under two names, a table saved during the run, two runs
# on the same files, a folder's link pointed elsewhere during the run,
# Ctrl-C, a flush that fails), and last the download,
# tolvek1-VERSION-win64.zip.
#
#   scripts/windows-test.sh            build both, then check
#   KEEP=1 scripts/windows-test.sh     keep the scratch directory
#
# The Windows build is the "windows" workflow preset (build-mingw/, with the
# .zip); the Linux build to compare with is the "release" preset, warnings
# as errors, in build-mingw-host/.
#
# Needs x86_64-w64-mingw32-g++, wine (or wine64), cmake, unzip, groff (for
# the manual in the .zip) and a C.UTF-8 locale so that Wine hands non-ASCII
# names over intact.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
win_build=$root/build-mingw
linux_build=$root/build-mingw-host

die() { echo "windows-test: $*" >&2; exit 2; }

# --- building ---------------------------------------------------------------

# build LOG COMMAND...: runs COMMAND with its output in LOG, shown only when
# it fails.
build() {
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  if ! (cd "$root" && "$@") >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    die "cannot build: $* (log: $log)"
  fi
}
build "$win_build/windows-test-build.log" cmake --workflow --preset windows
build "$linux_build/windows-test-build.log" \
  sh -c 'cmake --preset release -B "$1" -DTOLVEK1_WERROR=ON && cmake --build "$1" -j 4' - "$linux_build"
exe=$win_build/tolvek1.exe
linux_bin=$linux_build/tolvek1
[ -f "$exe" ] && [ -x "$linux_bin" ] || die "no programs after the builds"

# --- Wine ---------------------------------------------------------------------

wine=$(command -v wine || command -v wine64) || die "no wine"
export WINEDEBUG=-all
export WINEPREFIX=${TOLVEK1_WINEPREFIX:-$win_build/wine-prefix}
export LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"
# One server for the whole run, started before anything it could inherit
# (a check waits for a pipe's last writer to go).
wineserver=$(command -v wineserver || echo "$(dirname "$wine")/wineserver")
"$wineserver" -p10 >/dev/null 2>&1
# The first run makes the prefix. Every check below needs Wine: if it cannot
# start, say why and stop rather than fail each check on its own.
if ! "$wine" cmd /c exit >/dev/null 2>&1; then
  WINEDEBUG=err+all "$wine" cmd /c exit 2>&1 | tail -n 20 >&2
  die "wine cannot start (WINEPREFIX=$WINEPREFIX): its errors are above"
fi

scratch=$(mktemp -d)
finish() {
  # Gone before this returns: a next run must not meet a server that is
  # still shutting down.
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
  if [ "${KEEP:-0}" = 1 ]; then echo "scratch kept: $scratch"; else rm -rf "$scratch"; fi
}
trap finish EXIT

# --- the harness ----------------------------------------------------------------

passed=0 failed=0
pass() { passed=$((passed + 1)); echo "ok   $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1: $2"; }

# Every entry below DIR with its type, mode and, for files, a hash of the
# bytes: two directories are left alike when these listings are equal.
listing() {
  (cd "$1" && find . -mindepth 1 -printf '%y %m %P\n' | LC_ALL=C sort | while read -r type mode path; do
    if [ "$type" = f ]; then
      echo "$type $mode $path $(sha256sum <"$path" | cut -d' ' -f1)"
    else
      echo "$type $mode $path"
    fi
  done)
}

# run DIR win|linux WORDS...: runs in DIR; leaves DIR.out, DIR.err, DIR.status.
run() {
  local dir=$1 kind=$2
  shift 2
  if [ "$kind" = win ]; then
    (cd "$dir" && exec "$wine" "$exe" "$@") >"$dir.out" 2>"$dir.err"
  else
    (cd "$dir" && exec "$linux_bin" "$@") >"$dir.out" 2>"$dir.err"
  fi
  echo $? >"$dir.status"
}

# A fresh directory holding the example table and an old second file.
old_list=$'an old list\r\n'
fresh() {
  rm -rf "$1"
  mkdir -p "$1"
  cp "$root/examples/ratings.txt" "$1/ratings.txt"
  printf '%s' "$old_list" >"$1/list.txt"
}

has_temporaries() { find "$1" -name '.tolvek1-*' | grep -q .; }

# --- tables to compare ----------------------------------------------------------

headings() { printf 'A table made for the checks\r\nRaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating\r\n'; }
race() { printf ' %-15s %-45s %9s\r\n' "$1" '12.5  10.0   8.25  3.0 120.0    45.50      3' "$2"; }

# races COUNT SEED: COUNT races whose ratings are written every way the
# table allows (signs, points, exponents, hex exponents, inner spaces).
races() {
  awk -v count="$1" -v seed="$2" 'BEGIN {
    srand(seed)
    for (i = 1; i <= count; i++) {
      k = int(rand() * 9)
      if (k == 0) r = sprintf("%.2f", rand() * 4000 - 2000)
      else if (k == 1) r = sprintf("%d", int(rand() * 100000) - 50000)
      else if (k == 2) r = sprintf("%.3fE%d", rand() * 10, int(rand() * 20) - 10)
      else if (k == 3) r = sprintf("%.1fe+%d", rand() * 9 + 1, int(rand() * 35))
      else if (k == 4) r = sprintf("-%.5f", rand())
      else if (k == 5) r = sprintf("%d", int(rand() * 999999999))
      else if (k == 6) r = sprintf("1 %03d.%d", int(rand() * 1000), int(rand() * 10))
      else if (k == 7) r = sprintf("%.7f", rand() * 10)
      else r = sprintf("+%dE$%X", int(rand() * 90) + 1, int(rand() * 16))
      printf " %-15s %-45s %9s\r\n", sprintf("Race %02d", i), "12.5  10.0   8.25  3.0 120.0    45.50      3", substr(r, 1, 9)
    }
  }'
}
table() { headings; races "$1" "$2"; printf '\r\n'; }

#   what the table is                       the command that writes it
compared=(
  "the example                             |cat '$root/examples/ratings.txt'"
  "one race                                |table 1 1"
  "69 races, as many as a table holds      |table 69 2"
  "70 races: refused                       |table 70 3"
  "lines that end in LF alone: refused     |tr -d '\r' <'$root/examples/ratings.txt'"
  "no races: refused                       |headings; printf '\r\n'"
  "an empty file: refused                  |:"
  "a rating that is not a number           |headings; race One 12,50; race Two 3; printf '\r\n'"
  "the last line is not empty              |headings; race One 1; race Two 2; race Three 3"
  "Ctrl-Z ends the file                    |headings; race One 1; race Two 7; printf '\r\n\032'; race Three 5"
  "a rating beyond the six-byte real (205) |headings; race One 1.8E38; race Two 1; printf '\r\n'"
  "a sum beyond the six-byte real (205)    |headings; race One 1.5E38; race Two 1.5E38; printf '\r\n'"
  "the largest and smallest ratings        |headings; race One 1.7E38; race Two -1.7E38; race Three 3E-39; printf '\r\n'"
)
for seed in 11 12 13 14 15 16 17 18; do
  compared+=("random table, seed $seed                 |table $((seed * 4)) $seed")
done

echo "== the same bytes as the Linux build"
for entry in "${compared[@]}"; do
  name=$(echo "${entry%%|*}" | sed 's/ *$//')
  make=${entry#*|}
  for kind in win linux; do
    dir=$scratch/compare.$kind
    rm -rf "$dir"
    mkdir -p "$dir"
    (eval "$make") >"$dir/ratings.txt"
    printf '%s' "$old_list" >"$dir/list.txt"
    run "$dir" "$kind" ratings.txt list.txt
  done
  w=$scratch/compare.win l=$scratch/compare.linux
  if ! cmp -s "$w.status" "$l.status"; then
    fail "$name" "exit status $(cat "$w.status"), the Linux build's $(cat "$l.status")"
  elif ! cmp -s "$w.out" "$l.out"; then
    fail "$name" "stdout differs: $(cmp "$w.out" "$l.out" 2>&1)"
  elif ! cmp -s <(tr -d '\r' <"$w.err") "$l.err"; then
    fail "$name" "stderr differs: $(diff "$l.err" <(tr -d '\r' <"$w.err") | head -3 | tr '\n' ' ')"
  elif [ -s "$w.err" ] && [ "$(grep -c $'\r$' "$w.err")" != "$(wc -l <"$w.err")" ]; then
    fail "$name" "stderr lines do not end in CR LF, Windows's own line end"
  elif [ "$(listing "$w")" != "$(listing "$l")" ]; then
    fail "$name" "the files differ: $(diff <(listing "$l") <(listing "$w") | tr '\n' ' ')"
  else
    pass "$name (exit $(cat "$w.status"))"
  fi
done

# The example's outputs, for the checks that compare with them below.
example=$scratch/example
fresh "$example"
run "$example" linux ratings.txt list.txt
[ "$(cat "$example.status")" = 0 ] || die "the Linux build fails on the example"

fresh "$example.win"
run "$example.win" win ratings.txt list.txt
if [ ! -s "$example.win.out" ] || grep -q $'\r\r' "$example.win.out" || grep -qv $'\r$' "$example.win.out"; then
  fail "every stdout line ends in CR LF, none in CR CR LF" "see $example.win.out"
else
  pass "every stdout line ends in CR LF, none in CR CR LF"
fi

# --- what is particular to Windows ----------------------------------------------
#
# Each case starts in a fresh directory with the example as ratings.txt and
# an old list.txt, runs SETUP there, then the program with WORDS. Columns:
#   status  the exit status
#   stdout  linux: the Linux build's bytes in the same case; example: the
#           example's; none: nothing; else the last line (with \r\n)
#   after   linux: the directory as the Linux build leaves it in the same
#           case; unchanged: as it was before the run; example:NAMES: the
#           named files (ratings.txt, or any other for the list) hold the
#           example's outputs, everything else as it was
#   stderr  an extended regular expression the diagnostics match, ^$ for
#           none, or - for no check
# A case with "linux" in a column runs SETUP and WORDS for the Linux build too.
#
#  name                                   |setup                          |words                               |status|stdout|after|stderr
cases=(
  "no words: usage                        |-                              |                                    |1|linux   |linux    |-"
  "one word: usage                        |-                              |ratings.txt                         |1|linux   |linux    |-"
  "an empty second name: usage            |-                              |ratings.txt ''                      |1|linux   |linux    |-"
  "--help                                 |-                              |--help                              |0|linux   |linux    |-"
  "the example, old second file replaced  |-                              |ratings.txt list.txt                |0|linux   |linux    |^$"
  "the example, new second file           |rm list.txt                    |ratings.txt list.txt                |0|linux   |linux    |^$"
  "a missing first file                   |-                              |missing.txt list.txt                |1|Error opening file missing.txt\r\n|unchanged|^tolvek1: missing.txt: cannot open it: [^\r]+\r$"
  "a directory as the first file          |mkdir sub                      |sub list.txt                        |1|Error opening file sub\r\n|unchanged|sub: cannot open it: not a regular file"
  "the device NUL as the first file       |-                              |NUL list.txt                        |1|Error opening file NUL\r\n|unchanged|NUL: cannot open it: not a regular file"
  "the second in a missing directory      |-                              |ratings.txt nowhere/list.txt        |3|Runtime error 003 at 0003:000D.\r\n|unchanged|nowhere/list.txt: cannot examine it: [^\r]+\r$"
  "the same with a backslash              |-                              |ratings.txt 'nowhere\\list.txt'     |3|Runtime error 003 at 0003:000D.\r\n|unchanged|cannot examine it"
  "a directory as the second file         |mkdir out                      |ratings.txt out                     |5|linux   |unchanged|out: cannot replace a directory: [^\r]+\r$"
  "a read-only first file (chmod 444)     |chmod 444 ratings.txt          |ratings.txt list.txt                |5|Runtime error 005 at 0003:0001.\r\n|unchanged|ratings.txt: cannot write it: [^\r]+\r$"
  "a read-only first file (attrib +r)     |wine_attrib +r ratings.txt     |ratings.txt list.txt                |5|Runtime error 005 at 0003:0001.\r\n|unchanged|ratings.txt: cannot write it"
  "a read-only first, no second yet       |rm list.txt; chmod 444 ratings.txt|ratings.txt list.txt             |5|Runtime error 005 at 0003:0001.\r\n|unchanged|-"
  "a read-only second file                |chmod 444 list.txt             |ratings.txt list.txt                |5|Runtime error 005 at 0003:000D.\r\n|unchanged|list.txt: cannot write it"
  "both read-only, as the Linux build says|chmod 444 ratings.txt list.txt |ratings.txt list.txt                |5|linux   |linux    |-"
  "one name twice                         |-                              |ratings.txt ratings.txt             |1|linux   |unchanged|names the same file"
  "one file as ./name                     |-                              |ratings.txt ./ratings.txt           |1|linux   |unchanged|names the same file"
  "one file, the name in other case       |-                              |ratings.txt RATINGS.TXT             |1|none    |unchanged|names the same file"
  "two files, in other case, two folders  |mkdir a b; mv ratings.txt a/   |a/ratings.txt b/RATINGS.TXT         |0|linux   |linux    |^$"
  "one file under two hard links          |ln ratings.txt other.txt       |ratings.txt other.txt               |1|linux   |unchanged|names the same file"
  "one file by its drive path             |-                              |ratings.txt \"Z:\$PWD/ratings.txt\"  |1|none    |unchanged|names the same file"
  "the device NUL as the second file      |-                              |ratings.txt NUL                     |0|example |example:ratings.txt|^$"
  "a second name with final dots, dropped |-                              |ratings.txt 'list.txt. .'           |0|example |example:ratings.txt,list.txt|^$"
  "the second in a directory, backslash   |mkdir sub                      |ratings.txt 'sub\\list.txt'         |0|example |example:ratings.txt,sub/list.txt|^$"
  "the second by its \\\\?\\ name           |-                              |ratings.txt \"\$(verbatim list.txt)\"|0|example |example:ratings.txt,list.txt|^$"
  "the second by its drive path           |-                              |ratings.txt \"Z:\$PWD/list.txt\"     |0|example |example:ratings.txt,list.txt|^$"
  "non-ASCII names                        |mv ratings.txt 'Überstand ₪ 表.txt'|'Überstand ₪ 表.txt' 'liste é 😀.txt'|0|linux|linux|^$"
  "a missing non-ASCII first file         |-                              |'ñandú.txt' list.txt                |1|Error opening file ñandú.txt\r\n|unchanged|ñandú.txt: cannot open it"
  "a temporary a cut-short run left       |printf x >.tolvek1-left; touch -d '2 hours ago' .tolvek1-left|ratings.txt list.txt|0|linux|linux|^tolvek1: \\.tolvek1-left: a temporary file left by a run that was cut short; look at it, then remove it\r$"
  "a fresh temporary, maybe another run's |printf x >.tolvek1-new         |ratings.txt list.txt                |0|linux   |linux    |^$"
)

# verbatim NAME: NAME in the current directory as a name Windows takes as
# it stands (\\?\Z:\dir\NAME), with no "." or ".." resolved.
verbatim() { local p="Z:$PWD/$1"; printf '\\\\?\\%s' "${p//\//\\}"; }
wine_attrib() { "$wine" cmd /c attrib "$@" >/dev/null 2>&1; }
trim() { sed 's/ *$//' <<<"$1"; }

# expected_after BEFORE NAMES: BEFORE's listing with NAMES (comma-separated)
# holding the example's outputs.
expected_after() {
  local before=$1 names=$2 name source
  names=${names//,/ }
  {
    local keep=$before
    for name in $names; do
      keep=$(grep -v "^f [0-7]* $name " <<<"$keep")
    done
    [ -z "$keep" ] || echo "$keep"
    for name in $names; do
      source=list.txt
      [ "$name" = ratings.txt ] && source=ratings.txt
      listing "$example" | grep "^f [0-7]* $source " | sed "s| $source | $name |"
    done
  } | LC_ALL=C sort
}

echo "== Windows names, devices and refusals"
for entry in "${cases[@]}"; do
  IFS='|' read -r name setup words status stdout after stderr <<<"$entry"
  name=$(trim "$name") setup=$(trim "$setup") words=$(trim "$words")
  stdout=$(trim "$stdout") after=$(trim "$after")
  w=$scratch/case.win l=$scratch/case.linux
  fresh "$w"
  [ "$setup" = - ] || (cd "$w" && eval "$setup")
  before=$(listing "$w")
  (cd "$w" && eval "set -- $words" && run "$w" win "$@")
  if [ "$stdout" = linux ] || [ "$after" = linux ]; then
    fresh "$l"
    [ "$setup" = - ] || (cd "$l" && eval "$setup")
    (cd "$l" && eval "set -- $words" && run "$l" linux "$@")
  fi

  problem=
  got=$(cat "$w.status")
  [ "$got" = "$status" ] || problem="exit status $got, not $status"
  if [ -z "$problem" ]; then
    case $stdout in
      linux) cmp -s "$w.out" "$l.out" || problem="stdout is not the Linux build's: $(cmp "$w.out" "$l.out" 2>&1)" ;;
      example) cmp -s "$w.out" "$example.out" || problem="stdout is not the example's" ;;
      none) [ ! -s "$w.out" ] || problem="stdout is not empty" ;;
      *) { [ "$(tail -n 1 "$w.out")" = "$(printf '%b' "$stdout" | tr -d '\n')" ] &&
          [ "$(tail -c 2 "$w.out" | od -An -c | tr -d ' ')" = '\r\n' ]; } ||
          problem="stdout ends $(tail -n 1 "$w.out" | od -An -c | tr -s ' ' | head -c 120)" ;;
    esac
  fi
  if [ -z "$problem" ]; then
    case $after in
      linux) [ "$(listing "$w")" = "$(listing "$l")" ] ||
          problem="the files differ from the Linux build's: $(diff <(listing "$l") <(listing "$w") | tr '\n' ' ')" ;;
      unchanged) [ "$(listing "$w")" = "$before" ] ||
          problem="the files changed: $(diff <(echo "$before") <(listing "$w") | tr '\n' ' ')" ;;
      example:*) expected=$(expected_after "$before" "${after#example:}")
          [ "$(listing "$w")" = "$expected" ] ||
          problem="not as expected: $(diff <(echo "$expected") <(listing "$w") | tr '\n' ' ')" ;;
    esac
  fi
  if [ -z "$problem" ] && [ "$stderr" != - ]; then
    if [ "$stderr" = '^$' ]; then
      [ ! -s "$w.err" ] || problem="stderr is not empty: $(head -c 200 "$w.err")"
    else
      # \r in the table stands for the CR that ends each diagnostic line.
      grep -Eq "${stderr//\\r/$'\r'}" "$w.err" || problem="stderr does not match /$stderr/: $(head -c 300 "$w.err")"
    fi
  fi
  [ -z "$problem" ] || [ ! -s "$w.err" ] || problem="$problem; stderr: $(head -c 300 "$w.err")"
  if [ -z "$problem" ]; then pass "$name"; else fail "$name" "$problem"; fi
done

# --- a second name that links to a file not there yet --------------------------------
#
# As a shell's ">" does, the list is written where the link points and the
# link is kept. Only a link that Windows itself sees counts (a Unix one is
# invisible to it), so the check needs a Wine whose mklink makes one.

echo "== a link to a second file not there yet"
d=$scratch/dangling
fresh "$d"
rm "$d/list.txt"
(cd "$d" && "$wine" cmd /c mklink list.txt real.txt >/dev/null 2>&1)
if [ ! -e "$d/list.txt" ] && [ ! -L "$d/list.txt" ]; then
  echo "skip a link to a second file not there yet: this Wine's mklink makes no symbolic link"
else
  run "$d" win ratings.txt list.txt
  problem=
  [ "$(cat "$d.status")" = 0 ] || problem="exit status $(cat "$d.status"), not 0"
  [ -n "$problem" ] || cmp -s "$d/real.txt" "$example/list.txt" || problem="real.txt is not the list"
  [ -n "$problem" ] || ! cmp -s "$d/list.txt" "$example/list.txt" || [ -L "$d/list.txt" ] ||
    problem="the link was replaced by the list"
  [ -n "$problem" ] || ! has_temporaries "$d" || problem="temporaries left: $(ls -A "$d")"
  if [ -z "$problem" ]; then pass "a link to a second file not there yet: written through"; else
    fail "a link to a second file not there yet" "$problem; stderr: $(head -c 200 "$d.err")"; fi
fi

# --- stopped between the writing and the renaming -----------------------------------
#
# stdout goes into a pipe that is already full, so the program waits in its
# last console write, after both temporaries are complete and before any
# rename. ACTION then runs; then the pipe is drained and the run ends.
blocked() {
  local dir=$1 action=$2 keep drain pid drainer waited=0
  shift 2
  local fifo=$dir.fifo
  rm -f "$fifo"
  mkfifo "$fifo"
  exec {keep}<>"$fifo"
  # Fill it to the last byte: writes of any size must then wait.
  dd if=/dev/zero of="/proc/self/fd/$keep" bs=1 oflag=nonblock >/dev/null 2>&1
  (cd "$dir" && exec "$wine" "$exe" "$@") >"$fifo" 2>"$dir.err" {keep}>&- &
  pid=$!
  while [ "$(find "$dir" -name '.tolvek1-*' | wc -l)" -lt 2 ] && [ $waited -lt 300 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  eval "$action"
  exec {drain}<"$fifo"
  timeout 30 cat <&"$drain" >"$dir.raw" {keep}>&- &
  drainer=$!
  wait "$pid"
  echo $? >"$dir.status"
  exec {keep}>&-
  wait "$drainer"
  exec {drain}<&-
  tr -d '\0' <"$dir.raw" >"$dir.out"
  rm -f "$fifo"
}

echo "== stopped before the renames"
d=$scratch/changed
fresh "$d"
# The table saved anew (moved, and another put in its place) while the
# run writes: nothing is replaced.
blocked "$d" 'mv "$d/ratings.txt" "$d/moved.txt"; cp "$d/moved.txt" "$d/ratings.txt"' ratings.txt list.txt
problem=
[ "$(cat "$d.status")" = 1 ] || problem="exit status $(cat "$d.status"), not 1"
[ -n "$problem" ] || grep -q "ratings.txt: changed while it was read; run again" "$d.err" ||
  problem="stderr: $(cat "$d.err" 2>/dev/null)"
[ -n "$problem" ] || [ "$(od -An -c "$d/list.txt")" = "$(printf '%s' "$old_list" | od -An -c)" ] ||
  problem="the second file was replaced"
[ -n "$problem" ] || cmp -s "$d/ratings.txt" "$d/moved.txt" || problem="the first file was replaced"
[ -n "$problem" ] || ! has_temporaries "$d" || problem="temporaries left: $(ls -A "$d")"
if [ -z "$problem" ]; then pass "a table saved during the run: nothing is replaced"; else
  fail "a table saved during the run: nothing is replaced" "$problem"; fi

# A Windows program that appends to the table while the run holds it: the
# run keeps writers out for its whole length, so the save fails, and is
# not lost unseen under the new table.
fresh "$d"
blocked "$d" '(cd "$d" && "$wine" cmd /c "echo late>>ratings.txt") >"$d.editor" 2>&1; echo $? >"$d.editor.status"' ratings.txt list.txt
problem=
[ "$(cat "$d.status")" = 0 ] || problem="exit status $(cat "$d.status"), not 0; stderr: $(cat "$d.err")"
# Wine's cmd says why, but exits 0 all the same.
[ -n "$problem" ] || [ "$(cat "$d.editor.status")" != 0 ] || [ -s "$d.editor" ] ||
  problem="the save in place went through"
[ -n "$problem" ] || cmp -s "$d/ratings.txt" "$example/ratings.txt" || problem="the table is not the numbered one"
[ -n "$problem" ] || cmp -s "$d/list.txt" "$example/list.txt" || problem="the list is not the new one"
[ -n "$problem" ] || ! has_temporaries "$d" || problem="temporaries left: $(ls -A "$d")"
if [ -z "$problem" ]; then pass "a save in place during the run fails: the table is held for reading only"; else
  fail "a save in place during the run fails" "$problem"; fi

# A second run on the same files, started while the first is held: it
# waits for the first's lock, and the first's renames go through over the
# files the second holds open for its lock. Then the second reads the
# table as the first left it, numbered, and refuses it.
fresh "$d"
blocked "$d" '(cd "$d" && exec "$wine" "$exe" ratings.txt list.txt) >"$d.second.out" 2>"$d.second.err" {keep}>&- &
  second=$!; sleep 3; if kill -0 $second 2>/dev/null; then echo waiting >"$d.second.state"; fi' ratings.txt list.txt
wait "$second"
echo $? >"$d.second.status"
problem=
[ "$(cat "$d.status")" = 0 ] || problem="the first run: exit status $(cat "$d.status"), not 0; stderr: $(cat "$d.err")"
[ -n "$problem" ] || [ -s "$d.second.state" ] || problem="the second run did not wait for the first"
[ -n "$problem" ] || cmp -s "$d/ratings.txt" "$example/ratings.txt" || problem="the table is not the numbered one"
[ -n "$problem" ] || cmp -s "$d/list.txt" "$example/list.txt" || problem="the list is not the new one"
[ -n "$problem" ] || [ "$(cat "$d.second.status")" = 1 ] ||
  problem="the second run: exit status $(cat "$d.second.status"), not 1; stderr: $(cat "$d.second.err")"
[ -n "$problem" ] || grep -q "ratings.txt: line 1: this is a numbered table that tolvek1 wrote" "$d.second.err" ||
  problem="the second run: stderr: $(cat "$d.second.err")"
[ -n "$problem" ] || ! has_temporaries "$d" || problem="temporaries left: $(ls -A "$d")"
if [ -z "$problem" ]; then pass "a second run on the same files waits, then reads the table the first wrote"; else
  fail "a second run on the same files waits for the first" "$problem"; fi

fresh "$d"
before=$(listing "$d")
blocked "$d" 'kill -INT $pid; sleep 1' ratings.txt list.txt
problem=
[ "$(cat "$d.status")" != 0 ] || problem="exit status 0"
[ -n "$problem" ] || [ "$(listing "$d")" = "$before" ] ||
  problem="the files changed or temporaries are left: $(diff <(echo "$before") <(listing "$d") | tr '\n' ' ')"
if [ -z "$problem" ]; then pass "Ctrl-C removes the temporaries (exit $(cat "$d.status"))"; else
  fail "Ctrl-C removes the temporaries" "$problem"; fi

# The folder named through a link (one Wine follows as Windows follows a
# junction), pointed at another folder while the run writes: each step
# after the look-up is taken in the folder looked up, so the files land
# there, and the folder the link leads to now is not touched. The second
# file old (linked aside, then replaced) and new (moved to a free name).
d=$scratch/retargeted
for second in list.txt new.txt; do
  rm -rf "$d"
  mkdir -p "$d/one" "$d/two"
  for sub in one two; do
    cp "$root/examples/ratings.txt" "$d/$sub/ratings.txt"
    printf '%s' "$old_list" >"$d/$sub/list.txt"
  done
  ln -s one "$d/here"
  before=$(listing "$d/two")
  blocked "$d" 'ln -sfn two "$d/here"' here/ratings.txt "here/$second"
  problem=
  [ "$(cat "$d.status")" = 0 ] || problem="exit status $(cat "$d.status"), not 0; stderr: $(cat "$d.err")"
  [ -n "$problem" ] || [ "$(readlink "$d/here")" = two ] || problem="the link was not pointed elsewhere"
  [ -n "$problem" ] || cmp -s "$d/one/ratings.txt" "$example/ratings.txt" ||
    problem="the table looked up is not the numbered one"
  [ -n "$problem" ] || cmp -s "$d/one/$second" "$example/list.txt" ||
    problem="$second in the folder looked up is not the new list"
  [ -n "$problem" ] || [ "$(listing "$d/two")" = "$before" ] ||
    problem="the folder the link leads to now changed: $(diff <(echo "$before") <(listing "$d/two") | tr '\n' ' ')"
  [ -n "$problem" ] || ! has_temporaries "$d" || problem="temporaries left: $(find "$d" -name '.tolvek1-*')"
  what="a link to the folder pointed elsewhere during the run, second file $second"
  if [ -z "$problem" ]; then pass "$what: the folder looked up is written"; else fail "$what" "$problem"; fi
done

# --- a flush that fails after a rename ------------------------------------------------
#
# A rename is made durable by flushing the renamed file. Failing before the
# commit point (after the list's rename), it refuses the run and both
# files are as they were; after it (the table's rename), it is a warning.
# Wine flushes with fsync, which strace makes fail: a run's last two fsyncs
# are the flushes after those two renames.

echo "== a flush that fails after a rename"
if ! command -v strace >/dev/null; then
  echo "skip a flush that fails after a rename: no strace"
else
  d=$scratch/flush
  fresh "$d"
  (cd "$d" && exec strace -f -qq -o "$d.trace" -e trace=fsync "$wine" "$exe" ratings.txt list.txt) \
    >/dev/null 2>&1
  flushes=$(grep -c 'fsync(' "$d.trace")
  flush_cases=(
    # name                      |which fsync    |status|files    |stderr
    "after the list's rename    |$((flushes - 1))|101  |unchanged|^tolvek1: list.txt: cannot sync its directory: [^\r]+\r$"
    "after the table's rename   |$flushes        |0    |replaced |^tolvek1: ratings.txt: cannot sync its directory: [^\r]+\r$"
  )
  for entry in "${flush_cases[@]}"; do
    IFS='|' read -r name when status files stderr <<<"$entry"
    name="a flush that fails $(trim "$name")" when=$(trim "$when") status=$(trim "$status")
    files=$(trim "$files") stderr=$(trim "$stderr")
    fresh "$d"
    before=$(listing "$d")
    (cd "$d" && exec strace -f -qq -o "$d.injected" -e trace=fsync -e "inject=fsync:error=EIO:when=$when" \
      "$wine" "$exe" ratings.txt list.txt) >"$d.out" 2>"$d.err"
    got=$?
    problem=
    [ "$got" = "$status" ] || problem="exit status $got, not $status"
    if [ -z "$problem" ] && [ "$files" = unchanged ]; then
      [ "$(listing "$d")" = "$before" ] ||
        problem="the files changed: $(diff <(echo "$before") <(listing "$d") | tr '\n' ' ')"
    elif [ -z "$problem" ]; then
      { cmp -s "$d/ratings.txt" "$example/ratings.txt" && cmp -s "$d/list.txt" "$example/list.txt"; } ||
        problem="the files are not both replaced"
      [ -n "$problem" ] || ! has_temporaries "$d" || problem="temporaries left: $(ls -A "$d")"
    fi
    [ -n "$problem" ] || grep -Eq "${stderr//\\r/$'\r'}" "$d.err" || problem="stderr does not match /$stderr/"
    if [ -z "$problem" ]; then pass "$name (fsync $when of $flushes)"; else
      fail "$name (fsync $when of $flushes)" "$problem; stderr: $(head -c 300 "$d.err")"; fi
  done
fi

# --- the download -----------------------------------------------------------------

echo "== the download"
version=$("$linux_bin" --version | tr -d '\r' | cut -d' ' -f2)
top=tolvek1-$version-win64
zip=$win_build/$top.zip
unpacked=$scratch/download
problem=
if [ ! -f "$zip" ]; then
  problem="no $zip"
else
  expected=$(printf '%s\n' "$top/" "$top/LICENSE.txt" "$top/README.txt" "$top/examples/" \
    "$top/examples/ratings.txt" "$top/tolvek1.exe" "$top/tolvek1.txt" | LC_ALL=C sort)
  # A directory entry may be missing from the listing: unzip makes it anyway.
  got=$(unzip -Z1 "$zip" | LC_ALL=C sort)
  missing=$(LC_ALL=C comm -23 <(grep -v '/$' <<<"$expected") <(echo "$got"))
  extra=$(LC_ALL=C comm -13 <(echo "$expected") <(echo "$got"))
  [ -z "$missing$extra" ] || problem="missing: [$missing] unexpected: [$extra]"
fi
if [ -n "$problem" ]; then fail "the .zip holds what is listed" "$problem"; else
  pass "the .zip holds the program, LICENSE.txt, README.txt, the manual and the example"; fi

if [ -z "$problem" ]; then
  mkdir -p "$unpacked"
  unzip -q "$zip" -d "$unpacked"
  u=$unpacked/$top
  # crlf_of FILE SOURCE: FILE is SOURCE's text with every line ending CR LF.
  crlf_of() {
    [ -s "$1" ] && [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ] &&
      ! LC_ALL=C grep -qv $'\r$' "$1" && { [ -z "$2" ] || tr -d '\r' <"$1" | cmp -s - "$2"; }
  }
  # ASCII, or UTF-8 behind a byte-order mark: what older Notepads show as it is.
  plain_for_notepad() {
    [ "$(head -c 3 "$1" | od -An -tx1 | tr -d ' ')" = efbbbf ] || ! LC_ALL=C grep -qP '[^\t\r\x20-\x7e]' "$1"
  }
  for pair in "LICENSE.txt LICENSE" "README.txt packaging/windows/README.txt" "tolvek1.txt -"; do
    read -r name source <<<"$pair"
    [ "$source" = - ] && source= || source=$root/$source
    if crlf_of "$u/$name" "$source"; then pass "$name is text with CR LF"; else
      fail "$name is text with CR LF" "$(head -c 200 "$u/$name" | od -An -c | head -3)"; fi
    if plain_for_notepad "$u/$name"; then pass "$name is ASCII, or UTF-8 behind a byte-order mark"; else
      fail "$name is ASCII, or UTF-8 behind a byte-order mark" "$(LC_ALL=C grep -nP '[^\t\r\x20-\x7e]' "$u/$name" | head -3)"; fi
  done
  # Written for someone who runs the program, not for who builds it.
  if grep -q 'tolvek1.exe ratings.txt list.txt' "$u/README.txt" && grep -q 'PowerShell' "$u/README.txt" &&
    grep -q 'ERRORLEVEL' "$u/README.txt" && ! grep -Eqi 'cmake|apt-get|preset' "$u/README.txt"; then
    pass "README.txt is for Windows users"
  else
    fail "README.txt is for Windows users" "$(head -n 3 "$u/README.txt" | tr '\r\n' '  ')"
  fi
  # Rendered, not the page's source: the NAME section as man shows it.
  if grep -q $'^       tolvek1 - re-centre' "$u/tolvek1.txt" && ! grep -q '^\.TH' "$u/tolvek1.txt"; then
    pass "tolvek1.txt is the manual rendered"
  else
    fail "tolvek1.txt is the manual rendered" "$(head -n 8 "$u/tolvek1.txt" | tr '\r\n' '  ')"
  fi
  # The program as shipped, on the example as shipped.
  d=$scratch/shipped
  fresh "$d"
  cp "$u/examples/ratings.txt" "$d/ratings.txt"
  (exe=$u/tolvek1.exe && run "$d" win ratings.txt list.txt)
  if ! cmp -s "$u/examples/ratings.txt" "$root/examples/ratings.txt"; then
    fail "the shipped program on the shipped example" "examples/ratings.txt is not the example"
  elif [ "$(cat "$d.status")" != 0 ] || ! cmp -s "$d.out" "$example.out" ||
    [ "$(listing "$d")" != "$(listing "$example")" ]; then
    fail "the shipped program on the shipped example" "exit $(cat "$d.status"); stderr: $(head -c 200 "$d.err")"
  else
    pass "the shipped program on the shipped example gives the Linux build's bytes"
  fi
fi

echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
