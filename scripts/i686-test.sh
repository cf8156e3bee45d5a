#!/usr/bin/env bash
# Builds the program and the cases that run it for 32-bit x86 Linux with
# Debian's i686 cross compiler (static binaries) in build-i686/, checks that
# the program calls the 64-bit file functions, and runs those cases on this
# x86-64 host: the check that large file offsets, inode numbers and times
# are not cut to 32 bits. The steps are those of the "i686" workflow preset,
# with the checks between the build and the tests.
#
#   scripts/i686-test.sh [ctest options...]
#
# Needs g++-i686-linux-gnu, libgtest-dev (its sources) and binutils (nm).
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "i686-test: $*" >&2; exit 1; }
build=build-i686
cmake --preset i686
cmake --build --preset i686
program=$build/tolvek1

# ELF class 1 is 32-bit, machine 3 is i386.
class=$(od -An -tu1 -j4 -N1 "$program" | tr -d ' ')
machine=$(od -An -tu2 -j18 -N2 "$program" | tr -d ' ')
[[ "$class" = 1 && "$machine" = 3 ]] || die "$program is not a 32-bit x86 binary (class $class, machine $machine)"

# The product's own calls, as its objects name them: the 64-bit forms
# (__fstatat64_time64, openat64, ...), never the 32-bit stat, open,
# lseek and the like, which fail with EOVERFLOW past 32 bits. In the static
# program the 32-bit stat family must not have been linked in at all.
calls=$(find "$build/CMakeFiles" -path '*/tolvek1_*.dir/*' -name '*.o' -exec nm -u {} + |
  awk '{print $2}' | sort -u)
thirty_two=$(grep -Ex '(stat|lstat|fstat|fstatat|open|openat|creat|lseek|ftruncate|truncate|mkstemp|mkostemp|fcntl|readdir|statvfs|fstatvfs|time|utime|futimens|utimensat)' <<<"$calls" || true)
[[ -z "$thirty_two" ]] || die "the product calls 32-bit file functions:" $thirty_two
# Every name is looked at and opened relative to a directory held open.
for family in fstat fstatat; do
  grep -Eqx "(__)?${family}64(_time64)?" <<<"$calls" || die "no 64-bit $family among the product's calls"
done
grep -qx openat64 <<<"$calls" || die "no openat64 among the product's calls"
linked=$(nm "$program" | awk '$2 ~ /^[TW]$/ {print $3}')
if grep -Ex '(stat|lstat|fstat)' <<<"$linked"; then die "$program has the 32-bit stat family linked in"; fi
echo "i686-test: $program calls" $(grep -E 'stat|open' <<<"$calls" | tr '\n' ' ')

# A second file whose size does not fit 32 bits (sparse: no space taken)
# is replaced like any other; a 32-bit stat fails on it with EOVERFLOW.
scratch=$(mktemp -d "$PWD/$build/large.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cp examples/ratings.txt "$scratch/"
truncate -s 5G "$scratch/list.txt"
"$program" "$scratch/ratings.txt" "$scratch/list.txt" >"$scratch/echo" ||
  die "the run with a 5 GiB second file failed (exit $?)"
[[ $(stat -c %s "$scratch/list.txt") -lt 4096 ]] || die "the 5 GiB second file was not replaced"

ctest --preset i686 "$@"
