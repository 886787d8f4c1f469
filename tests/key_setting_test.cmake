# SPDX-License-Identifier: MIT
# The key setting: accepted forms give their bytes, every other form stops
# the configure with a message that names the setting.
# Run as: cmake -DKEY_MODULE=<PasswordFileKey.cmake> [-DSOURCE_DIR=<project>] -P key_setting_test.cmake

set(accepted
  "0123456789abcdef=0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef"
  "0123456789ABCDEF=0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef"
  "00fF00Ff10203040=0x00, 0xff, 0x00, 0xff, 0x10, 0x20, 0x30, 0x40")
set(rejected
  ""
  "0123456789abcde"
  "0123456789abcdef0"
  "0123456789abcdeg"
  "0x23456789abcdef"
  "01234567 9abcdef")

set(failures 0)
foreach(row IN LISTS accepted)
  string(REPLACE "=" ";" row "${row}")
  list(GET row 0 key)
  list(GET row 1 bytes)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DPASSWORD_FILE_KEY=${key}" -P ${KEY_MODULE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0 OR NOT output MATCHES "${bytes}")
    message(SEND_ERROR "key '${key}' should give '${bytes}', got (${result}) ${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
foreach(key IN LISTS rejected)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DPASSWORD_FILE_KEY=${key}" -P ${KEY_MODULE}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0 OR NOT output MATCHES "PASSWORD_FILE_KEY")
    message(SEND_ERROR "key '${key}' should be refused naming PASSWORD_FILE_KEY, got (${result}) ${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
# The project itself refuses a bad key at configure time, before anything
# is built.
if(SOURCE_DIR)
  set(scratch "${CMAKE_CURRENT_BINARY_DIR}/key_setting_configure")
  file(REMOVE_RECURSE "${scratch}")
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${scratch} -DPASSWORD_FILE_KEY=not-a-key
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  file(REMOVE_RECURSE "${scratch}")
  if(result EQUAL 0 OR NOT output MATCHES "PASSWORD_FILE_KEY must be 16 hexadecimal digits")
    message(SEND_ERROR "configuring with a bad key should stop, naming PASSWORD_FILE_KEY; got (${result}) ${output}")
    math(EXPR failures "${failures} + 1")
  endif()
endif()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} key setting case(s) failed")
endif()
