# Each layer compiles against a view of the tree that holds only the
# folders it may include, so that an include across the layers fails to
# compile instead of waiting for a review to see it.
#
# tolvek1_layer(TARGET FOLDER...): TARGET and whatever links it see
# FOLDER/... and nothing else of the tree.
function(tolvek1_layer target)
  set(view "${CMAKE_BINARY_DIR}/layers/${target}")
  file(MAKE_DIRECTORY "${view}")
  foreach(folder IN LISTS ARGN)
    if(NOT EXISTS "${view}/${folder}")
      file(CREATE_LINK "${PROJECT_SOURCE_DIR}/${folder}" "${view}/${folder}" SYMBOLIC
           RESULT linked)
      if(NOT linked STREQUAL "0")
        message(FATAL_ERROR "cannot link ${view}/${folder} to ${PROJECT_SOURCE_DIR}/${folder}: "
                            "${linked}")
      endif()
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC "${view}")
endfunction()
