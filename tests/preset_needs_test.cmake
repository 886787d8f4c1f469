# SPDX-License-Identifier: MIT
# Each configure preset of CMakePresets.json that names a use of .ci/needs
# in PWRECORD_PRESET_NEEDS, as every one that sets a compiler or a
# launcher must, configured where none of that use's tools can be found (a
# PATH of cmake and the build tool alone): it stops with one error, whose
# text is one line that names the package of a row of that use.
#   cmake -DSOURCE_DIR=DIR -DSCRATCH=DIR -DGENERATOR=NAME -DMAKE_PROGRAM=PATH -P preset_needs_test.cmake
# (the generator and its build tool: those of the build that runs it)
cmake_minimum_required(VERSION 3.25)
file(READ ${SOURCE_DIR}/CMakePresets.json presets)
file(STRINGS ${SOURCE_DIR}/.ci/needs rows REGEX "^[^# ]")
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH}/bin)
get_filename_component(make_name ${MAKE_PROGRAM} NAME)
file(CREATE_LINK ${CMAKE_COMMAND} ${SCRATCH}/bin/cmake SYMBOLIC)
file(CREATE_LINK ${MAKE_PROGRAM} ${SCRATCH}/bin/${make_name} SYMBOLIC)

set(failed 0)
set(checked "")
string(JSON count LENGTH "${presets}" configurePresets)
math(EXPR last "${count} - 1")
foreach(index RANGE ${last})
  string(JSON name GET "${presets}" configurePresets ${index} name)
  string(JSON use ERROR_VARIABLE none GET "${presets}" configurePresets ${index} cacheVariables PWRECORD_PRESET_NEEDS)
  if(none)
    # A preset that names a compiler or a launcher of its own needs more
    # than the build and the tests.
    foreach(variable IN ITEMS CMAKE_C_COMPILER CMAKE_CXX_COMPILER PWRECORD_TEST_LAUNCHER)
      string(JSON value ERROR_VARIABLE unset GET "${presets}" configurePresets ${index} cacheVariables ${variable})
      if(NOT unset)
        message(SEND_ERROR "preset ${name} sets ${variable}, but names no use of .ci/needs in PWRECORD_PRESET_NEEDS")
      endif()
    endforeach()
    continue()
  endif()
  string(JSON includes ERROR_VARIABLE none GET "${presets}" configurePresets ${index} cacheVariables
         CMAKE_PROJECT_TOP_LEVEL_INCLUDES)
  if(NOT includes STREQUAL "\${sourceDir}/cmake/PresetNeeds.cmake")
    message(SEND_ERROR "preset ${name} names PWRECORD_PRESET_NEEDS, but does not include cmake/PresetNeeds.cmake")
    continue()
  endif()
  # The packages of the use's rows.
  set(packages "")
  foreach(row IN LISTS rows)
    string(REGEX MATCH "^([^ ]+) +[^ ]+ +[^ ]+ +([^ ]+)" _ "${row}")
    string(REPLACE "," ";" uses "${CMAKE_MATCH_2}")
    if(use IN_LIST uses)
      list(APPEND packages ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(NOT packages)
    message(SEND_ERROR "preset ${name}: .ci/needs has no row for ${use}")
    continue()
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PATH=${SCRATCH}/bin
                          cmake -S ${SOURCE_DIR} --preset ${name} -B ${SCRATCH}/${name} -G ${GENERATOR}
                  RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  # The errors' text: the indented lines after each "CMake Error", up to
  # its call stack.
  string(REGEX MATCHALL "CMake Error[^\n]*" headers "${errors}")
  list(LENGTH headers error_count)
  string(REGEX MATCH "CMake Error at [^\n]*\n((  [^\n]*\n)*)" _ "${errors}")
  string(STRIP "${CMAKE_MATCH_1}" text)
  list(JOIN packages "|" alternatives)
  if(status EQUAL 0 OR NOT error_count EQUAL 1
     OR NOT text MATCHES "^preset ${name}: no [^ \n]+ \\(Debian: (${alternatives})\\)$")
    message(SEND_ERROR "preset ${name} without its tools: status ${status}, ${error_count} errors:\n${errors}")
    continue()
  endif()
  list(APPEND checked "${name} (${text})")
endforeach()
if(NOT checked)
  message(FATAL_ERROR "no preset names PWRECORD_PRESET_NEEDS")
endif()
list(JOIN checked ", " checked)
message(STATUS "preset_needs_test: each stops with one line: ${checked}")
