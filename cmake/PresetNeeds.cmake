# SPDX-License-Identifier: MIT
# What a preset needs beyond the build and the tests: the rows of .ci/needs
# for the use named in PWRECORD_PRESET_NEEDS (valgrind, fuzz), each found
# as its row says. A preset includes this file through
# CMAKE_PROJECT_TOP_LEVEL_INCLUDES, which project() reads before it looks
# for the compilers: a missing package stops the configuration with one
# line that names it, not with CMake's words on a compiler or a program it
# cannot find.
if(NOT PWRECORD_PRESET_NEEDS)
  return()
endif()
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../.ci/needs rows REGEX "^[^# ]")
foreach(row IN LISTS rows)
  string(REGEX MATCH "^([^ ]+) +([^ ]+) +([^ ]+) +([^ ]+)" _ "${row}")
  set(package ${CMAKE_MATCH_1})
  set(kind ${CMAKE_MATCH_2})
  set(what ${CMAKE_MATCH_3})
  string(REPLACE "," ";" uses "${CMAKE_MATCH_4}")
  if(NOT PWRECORD_PRESET_NEEDS IN_LIST uses)
    continue()
  endif()
  if(kind STREQUAL "command")
    find_program(found ${what} NO_CACHE)
  elseif(kind STREQUAL "file")
    string(REPLACE "MACHINE" "${CMAKE_HOST_SYSTEM_PROCESSOR}" what "${what}")
    file(GLOB found ${what})
    get_filename_component(what "${what}" NAME)
  else()
    message(FATAL_ERROR ".ci/needs: ${package} has a test of the kind ${kind}, which presets do not check")
  endif()
  if(NOT found)
    # (With a compiler named, though none is looked for, project() adds
    # no error of its own on the missing one.)
    set(CMAKE_CXX_COMPILER c++)
    message(FATAL_ERROR "preset ${PWRECORD_PRESET_NEEDS}: no ${what} (Debian: ${package})")
  endif()
  unset(found)
endforeach()
