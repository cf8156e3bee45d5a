# Included by the Linux cross toolchain files, which set CMAKE_SYSTEM_PROCESSOR
# and tolvek1_triplet: Debian's cross compiler for that triplet, static
# linking (so the programs need no target C library to run), and libraries
# and headers from the target's tree only, programs from the host's.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${tolvek1_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${tolvek1_triplet}-g++)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

set(CMAKE_FIND_ROOT_PATH /usr/${tolvek1_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
