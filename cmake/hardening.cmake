# The release build carries the hardening Debian builds its packages with:
# the flags dpkg-buildflags gives with every hardening feature on (stack
# protector, fortify, format checks, relro, bind-now), less its optimisation
# and debug choices, which stay the build type's. Without dpkg-buildflags the
# same set as Debian 12's.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  set(tolvek1_hardening_default ON)
else()
  set(tolvek1_hardening_default OFF)
endif()
option(TOLVEK1_HARDENING "Build Release with Debian's hardening flags" ${tolvek1_hardening_default})

if(TOLVEK1_HARDENING)
  find_program(TOLVEK1_DPKG_BUILDFLAGS dpkg-buildflags)
  mark_as_advanced(TOLVEK1_DPKG_BUILDFLAGS)
  set(tolvek1_hardening_compile "")
  set(tolvek1_hardening_link "")
  if(TOLVEK1_DPKG_BUILDFLAGS)
    foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${TOLVEK1_DPKG_BUILDFLAGS} --get ${kind}
        WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
        OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${failed}")
      endif()
      separate_arguments(flags UNIX_COMMAND "${flags}")
      list(FILTER flags EXCLUDE REGEX "^-(g|O)|^-f(file|debug|macro)-prefix-map=")
      if(kind STREQUAL "LDFLAGS")
        list(APPEND tolvek1_hardening_link ${flags})
      else()
        list(APPEND tolvek1_hardening_compile ${flags})
      endif()
    endforeach()
  else()
    set(tolvek1_hardening_compile -Wdate-time -D_FORTIFY_SOURCE=2 -fstack-protector-strong -Wformat
                                  -Werror=format-security)
    set(tolvek1_hardening_link -Wl,-z,relro -Wl,-z,now)
  endif()
  message(STATUS "Release hardening: ${tolvek1_hardening_compile} ${tolvek1_hardening_link}")
  foreach(flag IN LISTS tolvek1_hardening_compile)
    add_compile_options("$<$<CONFIG:Release>:${flag}>")
  endforeach()
  foreach(flag IN LISTS tolvek1_hardening_link)
    add_link_options("$<$<CONFIG:Release>:${flag}>")
  endforeach()
endif()
