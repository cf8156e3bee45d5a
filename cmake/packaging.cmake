# Install rules and packages. Linux: a .deb and a .tar.gz; Windows: a .zip
# to unpack anywhere. Every package carries the licence, the README and the
# manual.
include(GNUInstallDirs)

set(tolvek1_contact "tolvek1 developers <dev@tolvek1.invalid>")
set(tolvek1_package_files ${CMAKE_CURRENT_BINARY_DIR}/package-files)
set(tolvek1_package_script ${CMAKE_CURRENT_LIST_DIR}/package_file.cmake)
set(tolvek1_generated "")

# tolvek1_package_file(MODE IN OUT [TOOL]): OUT made from IN at build time.
function(tolvek1_package_file mode in out)
  set(tool "")
  if(ARGC GREATER 3)
    set(tool "-DTOOL=${ARGV3}")
  endif()
  add_custom_command(
    OUTPUT ${tolvek1_package_files}/${out}
    COMMAND ${CMAKE_COMMAND} -DMODE=${mode} -DIN=${in} -DOUT=${tolvek1_package_files}/${out}
            "-DCONTACT=${tolvek1_contact}" ${tool} -P ${tolvek1_package_script}
    DEPENDS ${in} ${tolvek1_package_script}
    COMMENT "Making ${out} for the packages"
    VERBATIM)
  set(tolvek1_generated ${tolvek1_generated} ${tolvek1_package_files}/${out} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${tolvek1_package_files})
set(tolvek1_source ${PROJECT_SOURCE_DIR})

if(WIN32)
  # One folder: the program, its texts in ASCII with CR LF (what every
  # Notepad shows as it is), the manual as plain text and the example table.
  # Its read-me is written for Windows users; README.md is not.
  tolvek1_package_file(crlf ${tolvek1_source}/LICENSE LICENSE.txt)
  tolvek1_package_file(crlf ${tolvek1_source}/packaging/windows/README.txt README.txt)
  find_program(TOLVEK1_GROFF groff)
  if(TOLVEK1_GROFF)
    tolvek1_package_file(manual ${tolvek1_source}/doc/tolvek1.1 tolvek1.txt ${TOLVEK1_GROFF})
  else()
    message(WARNING "groff not found: the .zip carries the manual page's source "
                    "(tolvek1.1.txt) instead of the manual rendered as text")
    tolvek1_package_file(crlf ${tolvek1_source}/doc/tolvek1.1 tolvek1.1.txt)
  endif()
  install(TARGETS tolvek1 RUNTIME DESTINATION . COMPONENT program)
  install(FILES ${tolvek1_generated} DESTINATION . COMPONENT program)
  install(FILES ${tolvek1_source}/examples/ratings.txt DESTINATION examples COMPONENT program)
  set(CPACK_GENERATOR ZIP)
else()
  find_program(TOLVEK1_GZIP gzip REQUIRED)
  mark_as_advanced(TOLVEK1_GZIP)
  tolvek1_package_file(gzip ${tolvek1_source}/doc/tolvek1.1 tolvek1.1.gz ${TOLVEK1_GZIP})
  tolvek1_package_file(gzip ${tolvek1_source}/packaging/debian/changelog changelog.gz
                       ${TOLVEK1_GZIP})
  tolvek1_package_file(copyright ${tolvek1_source}/LICENSE copyright)
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/tolvek1)
  install(TARGETS tolvek1 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  # The .deb's program is dynamic, as Debian wants; the archive is for every
  # other distribution, whose C library may be older, so its program is the
  # static one.
  set(CPACK_TOLVEK1_ARCHIVE_COMPONENTS program archive_docs)
  if(TARGET tolvek1_static)
    install(TARGETS tolvek1_static RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT static
            EXCLUDE_FROM_ALL)
    set(CPACK_TOLVEK1_ARCHIVE_COMPONENTS static archive_docs)
  endif()
  set(CPACK_TOLVEK1_DEB_COMPONENTS program docs debian)
  install(FILES ${tolvek1_package_files}/tolvek1.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT docs)
  install(FILES ${tolvek1_source}/README.md DESTINATION ${docdir} COMPONENT docs)
  # Debian keeps the licence in its own form, as the copyright file; other
  # installs get LICENSE as it is.
  install(FILES ${tolvek1_source}/LICENSE DESTINATION ${docdir} COMPONENT license)
  # The archive's texts, as one component of their own: each component adds
  # the directories it installs into, so two under share/ would list those
  # directories twice in the archive.
  install(FILES ${tolvek1_package_files}/tolvek1.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT archive_docs EXCLUDE_FROM_ALL)
  install(FILES ${tolvek1_source}/README.md ${tolvek1_source}/LICENSE DESTINATION ${docdir}
          COMPONENT archive_docs EXCLUDE_FROM_ALL)
  install(FILES ${tolvek1_package_files}/copyright ${tolvek1_package_files}/changelog.gz
          DESTINATION ${docdir} COMPONENT debian EXCLUDE_FROM_ALL)
  set(CPACK_GENERATOR DEB TGZ)
endif()
add_custom_target(package_files ALL DEPENDS ${tolvek1_generated})

# The changelog's latest entry is the version packaged.
file(STRINGS ${tolvek1_source}/packaging/debian/changelog tolvek1_changelog_top LIMIT_COUNT 1)
if(NOT tolvek1_changelog_top MATCHES "^tolvek1 \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/debian/changelog does not start with version ${PROJECT_VERSION}")
endif()

set(CPACK_PACKAGE_NAME tolvek1)
set(CPACK_PACKAGE_VENDOR "tolvek1 developers")
set(CPACK_PACKAGE_CONTACT "${tolvek1_contact}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "re-centre a rating table on its mean rating")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "tolvek1 reads a fixed-column text table of races, each with a name, a\n"
       "block of statistics and a rating, subtracts the mean rating from every\n"
       "rating, and rewrites the table numbered. It also writes a compact list of\n"
       "the re-centred ratings, the input of the next rating round.\n"
       "\n"
       "Ratings are held in a six-byte real and computed at 64-bit working\n"
       "precision in software, so the output is the same bytes on every platform;\n"
       "the re-centred ratings average zero up to that real's rounding. Both files\n"
       "are replaced all or nothing: until both new files are complete, neither\n"
       "old one changes.")
set(CPACK_RESOURCE_FILE_LICENSE ${tolvek1_source}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${tolvek1_source}/README.md)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

# Each package is one file of the components it takes (cmake/cpack_components.cmake):
# the .deb the dynamic program and the Debian files, the Linux archive the
# static program and LICENSE. SHA256SUMS beside them lists every package there.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_components.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/sha256sums.cmake)
include(CPack)
