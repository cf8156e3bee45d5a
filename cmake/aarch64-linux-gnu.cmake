# Cross build for 64-bit Arm Linux with Debian's cross compiler; the tests
# run under user-mode QEMU. Static linking, so QEMU needs no target sysroot.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(tolvek1_triplet aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-static.cmake)

find_program(TOLVEK1_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR "${TOLVEK1_QEMU_AARCH64}")
