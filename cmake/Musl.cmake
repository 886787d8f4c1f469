# SPDX-License-Identifier: MIT
# Building a static-pie program on musl with the system's g++: Debian's
# musl-dev (and musl-dev:ARCH for a cross build; MUSL_INCLUDE_DIR and
# MUSL_LIBRARY_DIR in cmake/Options.cmake) has the headers, libc.a and the
# start files; the compiler brings crtbeginS.o and libgcc. No C++ standard
# library is built for musl, so what is compiled for it (app/, pwrecord-write/ and des/)
# uses C library headers and the core language only.

foreach(needed ${MUSL_INCLUDE_DIR}/stdio.h ${MUSL_LIBRARY_DIR}/libc.a ${MUSL_LIBRARY_DIR}/rcrt1.o)
  if(NOT EXISTS ${needed})
    message(FATAL_ERROR "musl for ${musl_triplet} not found (no ${needed}): install Debian's musl-dev "
                        "(apt-get install musl-dev, or musl-dev:ARCH for another processor), "
                        "or configure with -DPWRECORD_LIBC=glibc")
  endif()
endforeach()

# The program is static-pie where the target's compiler can link one:
# Debian's arm-linux-gnueabihf g++ 12 turns -static-pie into a dynamically
# linked program that asks for glibc's loader, so its toolchain file sets
# cross_static_pie OFF and the program is plain static there.
set(musl_static_pie ON)
if(DEFINED cross_static_pie AND NOT cross_static_pie)
  set(musl_static_pie OFF)
  message(STATUS "pwrecord is linked plain static, not static-pie: the ${cross_triplet} compiler cannot link one")
endif()

# The start files of a static-pie program, or of a plain static one.
if(musl_static_pie)
  set(musl_start_file rcrt1.o)
  set(compiler_start_files crtbeginS.o crtendS.o)
else()
  set(musl_start_file crt1.o)
  set(compiler_start_files crtbeginT.o crtend.o)
endif()
foreach(file ${compiler_start_files})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${file}
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
  list(APPEND compiler_start_paths ${path})
endforeach()
list(GET compiler_start_paths 0 compiler_crtbegin)
list(GET compiler_start_paths 1 compiler_crtend)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-libgcc-file-name
                OUTPUT_VARIABLE compiler_libgcc OUTPUT_STRIP_TRAILING_WHITESPACE)

# Compiles target against musl's headers alone.
function(pwrecord_compile_for_musl target)
  set_target_properties(${target} PROPERTIES pwrecord_musl ON)
  target_compile_options(${target} PRIVATE -nostdinc -isystem ${MUSL_INCLUDE_DIR}
    $<$<COMPILE_LANGUAGE:CXX>:-nostdinc++ -fno-exceptions -fno-rtti>)
endfunction()

# Compiles the program target for musl and links it as a static-pie
# program (plain static where no static-pie can be linked) with musl's start files and libc, after the libraries it links
# already.
function(pwrecord_link_with_musl target)
  pwrecord_compile_for_musl(${target})
  target_link_options(${target} PRIVATE -nostdlib
    ${MUSL_LIBRARY_DIR}/${musl_start_file} ${MUSL_LIBRARY_DIR}/crti.o ${compiler_crtbegin})
  # libc and libgcc as a group: 32-bit Arm's libgcc calls libc's raise for
  # a 64-bit division by zero.
  target_link_libraries(${target} PRIVATE
    -Wl,--start-group ${MUSL_LIBRARY_DIR}/libc.a ${compiler_libgcc} -Wl,--end-group
    ${compiler_crtend} ${MUSL_LIBRARY_DIR}/crtn.o)
  pwrecord_link_static(${target} ${musl_static_pie})
endfunction()
