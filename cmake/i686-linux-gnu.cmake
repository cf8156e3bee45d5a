# 32-bit x86 Linux with Debian's i686 cross compiler (Debian 12's g++-multilib
# cannot be installed beside the aarch64 cross compiler). Static linking, so
# the program and the tests run on the x86-64 host with no 32-bit C library
# installed.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(tolvek1_triplet i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross-static.cmake)
