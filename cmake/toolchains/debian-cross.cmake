# SPDX-License-Identifier: MIT
# A cross build with one of Debian's cross compilers for a processor of
# packaging/processors, named by its machine column in the cache setting
# PWRECORD_PROCESSOR (see that table's header); its programs run under the
# matching qemu user-mode emulator, or natively where the table names no
# emulator (i686 on x86-64).
if(NOT PWRECORD_PROCESSOR)
  message(FATAL_ERROR "The cross build needs -DPWRECORD_PROCESSOR=MACHINE, a machine of packaging/processors")
endif()
# The compiler checks' projects read this file too, and need the setting.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PWRECORD_PROCESSOR)

# The processor's row: machine triplet debian musl qemu kind class order rpm ...
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../../packaging/processors cross_rows REGEX "^[ \t]*[^# \t]")
list(GET cross_rows 0 cross_row)
string(REGEX MATCH "^[ \t]*[^ \t]+" cross_native "${cross_row}")
string(STRIP "${cross_native}" cross_native)
if(PWRECORD_PROCESSOR STREQUAL cross_native)
  message(FATAL_ERROR "${cross_native} is the processor that builds with its own compiler, with no toolchain file")
endif()
set(cross_columns "")
foreach(cross_row IN LISTS cross_rows)
  string(REGEX MATCHALL "[^ \t]+" cross_columns "${cross_row}")
  list(GET cross_columns 0 cross_machine)
  if(cross_machine STREQUAL PWRECORD_PROCESSOR)
    break()
  endif()
  set(cross_columns "")
endforeach()
if(NOT cross_columns)
  message(FATAL_ERROR "packaging/processors has no machine ${PWRECORD_PROCESSOR}")
endif()
list(GET cross_columns 1 cross_triplet)
list(GET cross_columns 2 CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
list(GET cross_columns 3 cross_musl_triplet)
list(GET cross_columns 4 cross_qemu)
list(GET cross_columns 5 cross_kind)
list(GET cross_columns 8 cross_rpm)
set(cross_processor ${PWRECORD_PROCESSOR})
if(NOT cross_rpm STREQUAL "-")
  set(CPACK_RPM_PACKAGE_ARCHITECTURE ${cross_rpm})
endif()
# Where the table's kind is plain-static, the compiler links -static-pie as
# a dynamically linked program (cmake/Musl.cmake).
if(cross_kind STREQUAL "static-pie")
  set(cross_static_pie ON)
elseif(cross_kind STREQUAL "plain-static")
  set(cross_static_pie OFF)
else()
  message(FATAL_ERROR "packaging/processors: ${PWRECORD_PROCESSOR}'s kind is static-pie or plain-static, not ${cross_kind}")
endif()
set(cross_runs_natively OFF)
if(cross_qemu STREQUAL "-")
  set(cross_runs_natively ON)
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${cross_processor})
set(CMAKE_CXX_COMPILER ${cross_triplet}-g++)

# Headers, libraries and packages come from the target's tree only; the
# build's own tools from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${cross_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest (and the test discovery at build time) run the target's programs
# through the emulator; -L points it at the target's dynamic loader and
# libraries for the dynamically linked test programs.
# A program that runs natively is started by the target's loader instead,
# given the target's library directory, with no i386 packages of the C
# library installed.
# pwrecord and pwrecord-write are static and need neither: they are started
# by cross_program_emulator, the bare emulator. Under -L the emulator would
# look every absolute name the program opens up in the target's tree
# first, and "/" is found there.
if(cross_runs_natively)
  file(GLOB cross_loader /usr/${cross_triplet}/lib/ld-linux*.so.*)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_loader} --library-path /usr/${cross_triplet}/lib)
  set(cross_program_emulator "")
else()
  find_program(cross_qemu_program ${cross_qemu} REQUIRED)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${cross_qemu_program} -L /usr/${cross_triplet})
  set(cross_program_emulator ${cross_qemu_program})
endif()
