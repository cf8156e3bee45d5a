#!/usr/bin/env bash
# Times a whole run on a full table beside bench/recentre.py, the same job
# in plain Python, both on fresh copies of the same table in one run, and
# /bin/true for the cost of starting a process at all.
# With hyperfine (Debian's `hyperfine`) it reports means and their ratio;
# without it, a loop of RUNS runs each, timed with `date +%s%N`.
#
# Usage: bench/compare_wall_time.sh [TOLVEK1] [RUNS] [SCRATCH_DIR]
#   TOLVEK1 defaults to build-bench/tolvek1, RUNS to 200, SCRATCH_DIR to a
#   new temporary. tolvek1 syncs both files and their directory before it
#   ends, the script does not: on a disk most of tolvek1's time is those
#   syncs, which a SCRATCH_DIR on a tmpfs (/dev/shm) leaves out.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$(realpath "${1:-$here/../build-bench/tolvek1}")"
runs="${2:-200}"
source "$here/scratch_table.sh"
enter_scratch_table "${3:-}"

# Each run replaces its first file, so each starts from a fresh copy. The
# interpreter itself, not a wrapper script that may stand in for it.
python="$(python3 -c 'import sys; print(sys.executable)')"
ours="$program t.txt l.txt"
script="$python $here/recentre.py t.txt l.txt"

if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 10 --runs "$runs" --prepare 'cp table.txt t.txt' \
    --style none -n tolvek1 "$ours" -n recentre.py "$script" -n /bin/true /bin/true \
    --export-json times.json
  python3 - times.json <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
a, b = r["tolvek1"], r["recentre.py"]
for name, x in (("tolvek1", a), ("recentre.py", b), ("/bin/true", r["/bin/true"])):
    print(f"{name + ':':13} {x['mean'] * 1e3:7.3f} ms +- {x['stddev'] * 1e3:.3f} ms"
          f" (user {x['user'] * 1e3:.3f} ms, system {x['system'] * 1e3:.3f} ms)")
print(f"ratio tolvek1 / recentre.py: {a['mean'] / b['mean']:.4f} wall,"
      f" {(a['user'] + a['system']) / (b['user'] + b['system']):.4f} processor")
PY
else
  # Mean nanoseconds per run of "$@", the copy before each included for
  # both (it is the same for both).
  total() {
    local start end
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do cp table.txt t.txt && "$@" >/dev/null; done
    end=$(date +%s%N)
    echo $(((end - start) / runs))
  }
  a=$(total $ours)
  b=$(total $script)
  f=$(total /bin/true)
  awk -v a="$a" -v b="$b" -v f="$f" 'BEGIN {
    printf "tolvek1:      %.3f ms (with a cp)\n", a / 1e6
    printf "recentre.py:  %.3f ms (with a cp)\n", b / 1e6
    printf "/bin/true:    %.3f ms (with a cp)\n", f / 1e6
    printf "ratio tolvek1 / recentre.py: %.4f\n", a / b }'
fi
