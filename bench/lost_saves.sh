#!/usr/bin/env bash
# Saves of the table lost to a run's commit. An editor saves the table by
# rename every SAVE_MS milliseconds, each save naming its own number in a
# race's name, while PROGRAM runs on the table RUNS times in a row. Before
# each save the editor reads what stands under the name: a numbered table
# is a run's, and names the save that run read; one that names an older
# save than the editor's last means that last save was replaced unread:
# lost. Prints the saves, the runs by outcome, and the saves lost (the
# target is 0).
#
# Usage: [RUNS=2000] [SAVE_MS=2] [DIR=/tmp] bench/lost_saves.sh PROGRAM
#   Needs python3. Runs on the folder's file system (ext4 by default here);
#   /dev/shm for a tmpfs.
set -euo pipefail
program=$(realpath "$1")
runs=${RUNS:-2000} save_ms=${SAVE_MS:-2}
scratch=$(mktemp -d "${DIR:-/tmp}/lost-saves.XXXXXX")
trap 'kill "$editor" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$scratch"' EXIT
cd "$scratch"

python3 - "$save_ms" <<'PY' &
import os, re, sys, time
pause = float(sys.argv[1]) / 1000
header = "Rating table\r\nRaceName         Drv.  Wpn.  Shld. Crg.  Pop.     Ind.      #    Rating\r\n"
row = " %-15s 12.5  10.0   8.25  3.0 120.0    45.50      3      %s\r\n"
saves = lost = 0
last = None
while not os.path.exists("stop"):
    try:
        with open("t.txt", "rb") as f:
            now = f.read().decode("latin-1")
    except FileNotFoundError:
        now = ""
    numbered = now.startswith(" # ")
    seen = re.search(r"Save (\d+)", now)
    if numbered and last is not None and seen and int(seen.group(1)) != last:
        lost += 1
    saves += 1
    with open("edit.tmp", "wb") as f:
        f.write((header + row % ("Save %d" % saves, "5.0") + row % ("Other", "15.0") + "\r\n")
                .encode("latin-1"))
    os.rename("edit.tmp", "t.txt")
    last = saves
    time.sleep(pause)
with open("editor.txt", "w") as f:
    f.write("%d %d\n" % (saves, lost))
PY
editor=$!
while [ ! -e t.txt ]; do sleep 0.01; done
done_ok=0 refused=0 other=0
for ((i = 0; i < runs; i++)); do
  status=0
  "$program" t.txt l.txt >out.txt 2>err.txt || status=$?
  case $status in
    0) done_ok=$((done_ok + 1)) ;;
    1) refused=$((refused + 1)) ;;
    *) other=$((other + 1)) ;;
  esac
done
touch stop
wait "$editor"
read -r saves lost <editor.txt
echo "runs: $runs ($done_ok replaced both files, $refused refused, $other failed)"
echo "saves: $saves, lost: $lost"
