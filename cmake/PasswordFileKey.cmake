# SPDX-License-Identifier: MIT
# Turns the PASSWORD_FILE_KEY setting (16 hex digits, either case) into a
# C++ initializer list of its 8 bytes. Any other form stops the configure.
# Works in script mode too (cmake -P), which is how its test calls it.

function(pwrecord_key_initializer hex out_var)
  if(NOT hex MATCHES "^[0-9A-Fa-f]+$")
    message(FATAL_ERROR
      "PASSWORD_FILE_KEY must be 16 hexadecimal digits (8 bytes), "
      "for example -DPASSWORD_FILE_KEY=0123456789abcdef; "
      "the value given is empty or holds a character that is not a hex digit.")
  endif()
  string(LENGTH "${hex}" length)
  if(NOT length EQUAL 16)
    message(FATAL_ERROR
      "PASSWORD_FILE_KEY must be 16 hexadecimal digits (8 bytes), "
      "for example -DPASSWORD_FILE_KEY=0123456789abcdef; "
      "the value given has ${length}.")
  endif()
  string(TOLOWER "${hex}" hex)
  set(bytes "")
  foreach(offset RANGE 0 14 2)
    string(SUBSTRING "${hex}" ${offset} 2 byte)
    list(APPEND bytes "0x${byte}")
  endforeach()
  list(JOIN bytes ", " initializer)
  set(${out_var} "${initializer}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  pwrecord_key_initializer("${PASSWORD_FILE_KEY}" initializer)
  message(STATUS "${initializer}")
endif()
