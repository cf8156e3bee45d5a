#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a
# while, printing how many inputs it tried.
#
#   fuzz/run.sh [SECONDS] [libFuzzer options...]    (SECONDS per target, default 30)
#
# Inputs that reach new code go to build-fuzz/corpus/<target>/ and are used
# again next time; the committed seeds in fuzz/corpus/ are only read. An
# input that fails is saved as build-fuzz/artifacts/<target>/crash-*;
# replay it with build-fuzz/fuzz/fuzz_<target> FILE.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-30}"
if [[ $# -gt 0 ]]; then shift; fi
build=build-fuzz

mkdir -p "$build"
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTOLVEK1_FUZZ=ON -DTOLVEK1_WERROR=ON >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; exit 1; }
cmake --build "$build" --target fuzz_reader fuzz_real_text fuzz_rating_value -j 4

declare -A max_len=([reader]=8192 [real_text]=6 [rating_value]=65)
status=0
for target in reader real_text rating_value; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  log="$build/fuzz_$target.log"
  mkdir -p "$corpus" "$artifacts"
  echo "fuzz_$target: $seconds s"
  started=$SECONDS
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" \
      "$corpus" "fuzz/corpus/$target" >"$log" 2>&1; then
    # One process prints a final count; with -fork=N the last progress line has it.
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    [[ -n "$runs" ]] || runs=$(sed -n 's/^#\([0-9]*\): cov.*/\1/p' "$log" | tail -n 1)
    echo "fuzz_$target: ${runs:-?} executions in $((SECONDS - started)) s, nothing found" \
         "(corpus $(find "$corpus" -type f | wc -l) inputs)"
  else
    status=1
    echo "fuzz_$target: FAILED, see $log"
    grep -E 'ERROR|check failed|SUMMARY|Test unit written' "$log" || tail -n 30 "$log"
  fi
done
exit "$status"
