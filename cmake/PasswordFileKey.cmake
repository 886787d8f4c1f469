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

# Sets out_var to the key with the bits of each byte in reverse order, 16
# lower-case hex digits: the key under which standard DES gives the same
# records, since the cipher takes bit 1 of each key byte from its least
# significant bit. Takes a key that pwrecord_key_initializer accepted.
function(pwrecord_key_bit_reversed hex out_var)
  set(reversed_nibbles 0 8 4 c 2 a 6 e 1 9 5 d 3 b 7 f)
  string(TOLOWER "${hex}" hex)
  set(reversed "")
  foreach(offset RANGE 0 14 2)
    math(EXPR low_offset "${offset} + 1")
    string(SUBSTRING "${hex}" ${offset} 1 high)
    string(SUBSTRING "${hex}" ${low_offset} 1 low)
    math(EXPR high "0x${high}")
    math(EXPR low "0x${low}")
    # The low half, reversed, becomes the high half, and the other way round.
    list(GET reversed_nibbles ${low} new_high)
    list(GET reversed_nibbles ${high} new_low)
    string(APPEND reversed "${new_high}${new_low}")
  endforeach()
  set(${out_var} "${reversed}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  pwrecord_key_initializer("${PASSWORD_FILE_KEY}" initializer)
  message(STATUS "${initializer}")
endif()
