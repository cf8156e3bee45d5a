#!/usr/bin/env bash
# Builds the program and the test suite for 64-bit Arm Linux with Debian's
# cross compiler (static binaries) in build-aarch64/, and runs the suite
# under user-mode QEMU: the check that the results do not depend on x86.
#
#   scripts/aarch64-test.sh [ctest options...]
#
# Needs g++-aarch64-linux-gnu, qemu-user and libgtest-dev (its sources).
set -euo pipefail
cd "$(dirname "$0")/.."

build=build-aarch64
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON -DTOLVEK1_WERROR=ON
cmake --build "$build" -j "$(nproc)"

# A host binary here would make the whole run meaningless: ELF machine 183 is aarch64.
machine=$(od -An -tu2 -j18 -N2 "$build/tolvek1" | tr -d ' ')
if [[ "$machine" != 183 ]]; then
  echo "$build/tolvek1 is not an aarch64 binary (ELF machine $machine)" >&2
  exit 1
fi

ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" "$@"
