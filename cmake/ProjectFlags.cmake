# SPDX-License-Identifier: MIT
# The flags of the project's own targets, by family, as INTERFACE targets
# that only those targets link (through pwrecord_use_project_flags), so that
# nothing of them reaches GoogleTest or any other code built here:
#   pwrecord::warnings    the warnings
#   pwrecord::hardening   see cmake/Hardening.cmake
#   pwrecord::sanitizers  AddressSanitizer and UndefinedBehaviorSanitizer,
#                         with PWRECORD_SANITIZE or PWRECORD_FUZZ

add_library(pwrecord_warnings INTERFACE)
add_library(pwrecord::warnings ALIAS pwrecord_warnings)
target_compile_options(pwrecord_warnings INTERFACE -Wall -Wextra -Wpedantic -Wconversion -Wshadow)

include(cmake/Hardening.cmake)

# Any error a sanitizer finds ends the run, so that no test can pass over it.
add_library(pwrecord_sanitizers INTERFACE)
add_library(pwrecord::sanitizers ALIAS pwrecord_sanitizers)
if(PWRECORD_SANITIZE OR PWRECORD_FUZZ)
  target_compile_options(pwrecord_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -g
    $<$<BOOL:${PWRECORD_FUZZ}>:-fsanitize=fuzzer-no-link>)
  target_link_options(pwrecord_sanitizers INTERFACE -fsanitize=address,undefined)
endif()

# Gives a target of the project the flags of every family, and makes it
# position-independent: a program as PIE, a static library's code as the
# code of one (-fPIE; CMake would make it -fPIC, as for a shared library,
# which a program does not need).
function(pwrecord_use_project_flags target)
  target_link_libraries(${target} PRIVATE pwrecord::warnings pwrecord::hardening pwrecord::sanitizers)
  get_target_property(type ${target} TYPE)
  if(NOT type STREQUAL "STATIC_LIBRARY")
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  else()
    target_compile_options(${target} PRIVATE -fPIE)
  endif()
endfunction()
