# SPDX-License-Identifier: MIT
# The cipher (des/), pwrecord's core (app/ but its main), which
# pwrecord-write shares, and pwrecord-write's own (pwrecord-write/ but its
# main) as static libraries built for one C library:
#   glibc: des, pwrecord_core and pwrecord_write_core, for the tests,
#          fuzzers and benchmarks and for a program on glibc
#   musl:  the same with _musl, for the static programs on musl
# pwrecord links pwrecord_core, which links des; pwrecord-write links
# pwrecord_write_core, which links pwrecord_core (cmake/Programs.cmake).
# Both are compiled for the linker to keep only what the program reaches.

set(des_sources des/des.cpp)
set(pwrecord_core_sources
  app/password_input.cpp
  app/password_record.cpp
  app/record_output.cpp
  app/fd_io.cpp
  app/process_protection.cpp
  app/terminal.cpp)
set(pwrecord_write_core_sources
  pwrecord-write/reason.cpp
  pwrecord-write/accounts.cpp
  pwrecord-write/safe_directory.cpp
  pwrecord-write/stop_signals.cpp
  pwrecord-write/run_directory_name.cpp
  pwrecord-write/run_directory.cpp
  pwrecord-write/new_file.cpp
  pwrecord-write/old_file.cpp
  pwrecord-write/password_file.cpp)

function(pwrecord_add_libraries libc)
  set(suffix "")
  if(NOT libc STREQUAL "glibc")
    set(suffix "_${libc}")
  endif()
  list(TRANSFORM des_sources PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE des_paths)
  list(TRANSFORM pwrecord_core_sources PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE core_paths)
  list(TRANSFORM pwrecord_write_core_sources PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE write_core_paths)
  add_library(des${suffix} STATIC ${des_paths})
  target_include_directories(des${suffix} PUBLIC ${PROJECT_SOURCE_DIR})
  add_library(pwrecord_core${suffix} STATIC ${core_paths})
  # The generated header of the key setting.
  target_include_directories(pwrecord_core${suffix} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/app/generated)
  target_link_libraries(pwrecord_core${suffix} PUBLIC des${suffix})
  add_library(pwrecord_write_core${suffix} STATIC ${write_core_paths})
  target_link_libraries(pwrecord_write_core${suffix} PUBLIC pwrecord_core${suffix})
  foreach(library des${suffix} pwrecord_core${suffix} pwrecord_write_core${suffix})
    pwrecord_use_project_flags(${library})
    target_compile_options(${library} PRIVATE -ffunction-sections -fdata-sections -fno-exceptions)
    if(libc STREQUAL "musl")
      pwrecord_compile_for_musl(${library})
    endif()
  endforeach()
endfunction()
