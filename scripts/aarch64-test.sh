#!/usr/bin/env bash
# Builds the program and the test suite for 64-bit Arm Linux with Debian's
# cross compiler (static binaries) in build-aarch64/, and runs the suite
# under user-mode QEMU: the check that the results do not depend on x86.
# The steps are those of the "aarch64" workflow preset, with a check between
# the build and the tests.
#
#   scripts/aarch64-test.sh [ctest options...]
#
# Needs g++-aarch64-linux-gnu, qemu-user and libgtest-dev (its sources).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-aarch64
cmake --preset aarch64
cmake --build --preset aarch64

# A host binary here would make the whole run meaningless: ELF machine 183 is aarch64.
machine=$(od -An -tu2 -j18 -N2 "$build/tolvek1" | tr -d ' ')
if [[ "$machine" != 183 ]]; then
  echo "$build/tolvek1 is not an aarch64 binary (ELF machine $machine)" >&2
  exit 1
fi

ctest --preset aarch64 "$@"
