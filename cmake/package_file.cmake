# Makes one file that goes into a package, at build time:
#   cmake -DMODE=gzip|crlf|copyright|manual -DIN=... -DOUT=... [-DTOOL=...] -P package_file.cmake
#   gzip       IN compressed with TOOL (gzip) -9n: no name, no time, the same bytes every time
#   crlf       IN as text with CR LF line ends, for Windows
#   copyright  the Debian copyright file (machine-readable form) around the licence IN
#   manual     the manual page IN rendered as plain text by TOOL (groff), CR LF
cmake_minimum_required(VERSION 3.25)

function(write_crlf text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${OUT}.tmp" "${text}")
  file(RENAME "${OUT}.tmp" "${OUT}")
endfunction()

if(MODE STREQUAL "gzip")
  execute_process(COMMAND "${TOOL}" -9n -c "${IN}" OUTPUT_FILE "${OUT}.tmp" RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "gzip failed on ${IN}: ${failed}")
  endif()
  file(RENAME "${OUT}.tmp" "${OUT}")
elseif(MODE STREQUAL "crlf")
  file(READ "${IN}" text)
  write_crlf("${text}")
elseif(MODE STREQUAL "manual")
  # Plain ASCII, no bold or underline by overstriking: a text editor shows it as it is.
  execute_process(COMMAND "${TOOL}" -man -Tascii -P-cbou "${IN}" OUTPUT_VARIABLE text
                  ERROR_VARIABLE errors RESULT_VARIABLE failed)
  if(failed OR errors)
    message(FATAL_ERROR "groff failed on ${IN}: ${failed} ${errors}")
  endif()
  write_crlf("${text}")
elseif(MODE STREQUAL "copyright")
  # Debian wants the licence text indented by one space, with " ." for an
  # empty line, after its short name ("Expat" is Debian's name for this MIT
  # licence text).
  file(READ "${IN}" text)
  string(REPLACE "\r\n" "\n" text "${text}")
  if(NOT text MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.+)$")
    message(FATAL_ERROR "${IN} is not the MIT licence as expected; update ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  set(notice "${CMAKE_MATCH_1}")
  string(STRIP "${CMAKE_MATCH_2}" body)
  string(REPLACE "\n\n" "\n.\n" body "${body}")
  string(REPLACE "\n" "\n " body " ${body}")
  file(WRITE "${OUT}.tmp"
       "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
       "Upstream-Name: tolvek1\n"
       "Upstream-Contact: ${CONTACT}\n"
       "\n"
       "Files: *\n"
       "Copyright: ${notice}\n"
       "License: Expat\n"
       "${body}\n")
  file(RENAME "${OUT}.tmp" "${OUT}")
else()
  message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
