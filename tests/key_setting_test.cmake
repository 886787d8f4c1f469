# The key setting: accepted forms give their bytes, every other form stops
# the configure with a message that names the setting.
# Run as: cmake -DKEY_MODULE=<PasswordFileKey.cmake> -P key_setting_test.cmake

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
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} key setting case(s) failed")
endif()
