# tolvek1_link_runs(RESULT OPTION...): RESULT is true when a small C++
# program linked with CMAKE_EXE_LINKER_FLAGS and OPTION... starts and ends
# normally; what failed goes to CMakeFiles/tolvek1-link-check.log. Where the target cannot be run (a cross build without an
# emulator) the link alone is checked. The answer is kept for the same
# compiler and flags, so a configure reruns it only when they change.
function(tolvek1_link_runs result)
  set(options ${ARGN})
  string(MAKE_C_IDENTIFIER "${options}" key)
  list(JOIN options " " joined)
  set(flags "${CMAKE_CXX_COMPILER} ${CMAKE_CXX_FLAGS} ${CMAKE_EXE_LINKER_FLAGS} ${joined}")
  if(DEFINED TOLVEK1_LINK_RUNS_${key} AND TOLVEK1_LINK_FLAGS_${key} STREQUAL flags)
    set(${result} ${TOLVEK1_LINK_RUNS_${key}} PARENT_SCOPE)
    return()
  endif()
  set(source ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/link_check.cpp)
  if(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    try_compile(runs ${CMAKE_BINARY_DIR}/link-check SOURCES ${source} LINK_OPTIONS ${options}
                OUTPUT_VARIABLE output)
  else()
    try_run(exit_code compiled ${CMAKE_BINARY_DIR}/link-check ${source} LINK_OPTIONS ${options}
            COMPILE_OUTPUT_VARIABLE output RUN_OUTPUT_VARIABLE run_output)
    if(compiled AND exit_code STREQUAL "0")
      set(runs ON)
    else()
      set(runs OFF)
      string(APPEND output "\nexit: ${exit_code}\n${run_output}")
    endif()
  endif()
  if(runs)
    set(runs ON)
  else()
    set(runs OFF)
    file(APPEND ${CMAKE_BINARY_DIR}/CMakeFiles/tolvek1-link-check.log
         "link check with ${flags} failed:\n${output}\n")
  endif()
  set(TOLVEK1_LINK_RUNS_${key} ${runs} CACHE INTERNAL "")
  set(TOLVEK1_LINK_FLAGS_${key} "${flags}" CACHE INTERNAL "")
  set(${result} ${runs} PARENT_SCOPE)
endfunction()

# tolvek1_packed_relocations(RESULT OPTION...): RESULT is the option that
# packs the relative relocations (DT_RELR), or nothing where it does not
# work with OPTION... or TOLVEK1_PACKED_RELOCATIONS is off: the linker must
# know it (an older one only warns) and the program must start, as the C
# library (the loader, or a static-pie program's own start) must apply
# them. Packed, the start reads a bitmap instead of one entry for each of
# some 2,000 addresses.
function(tolvek1_packed_relocations result)
  set(packing -Wl,-z,pack-relative-relocs)
  set(packs OFF)
  if(TOLVEK1_PACKED_RELOCATIONS)
    # Before the option: the linker warns as it reads it.
    tolvek1_link_runs(packs ${ARGN} -Wl,--fatal-warnings ${packing})
  endif()
  if(packs)
    set(${result} ${packing} PARENT_SCOPE)
  else()
    set(${result} "" PARENT_SCOPE)
  endif()
endfunction()
