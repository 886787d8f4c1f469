# SPDX-License-Identifier: MIT
# Every setting of the build, with its default and what it means, and what
# follows from them. Where one setting overrides another, configure says so.
# (BUILD_TESTING, from CTest, builds the tests; ON by default.)

set(PASSWORD_FILE_KEY_DEFAULT "5ba8f07d31c94e26")
set(PASSWORD_FILE_KEY "${PASSWORD_FILE_KEY_DEFAULT}" CACHE STRING
    "DES key of every password record: 16 hex digits; readers of the records must use the same key")
option(PWRECORD_STATIC "Link pwrecord statically (static-pie); OFF links it dynamically with glibc" ON)
set(PWRECORD_LIBC musl CACHE STRING "C library of the statically linked program: musl or glibc")
set_property(CACHE PWRECORD_LIBC PROPERTY STRINGS musl glibc)
option(PWRECORD_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(PWRECORD_FUZZ "Build the libFuzzer targets fuzz_* (clang), with the sanitizers" OFF)
option(PWRECORD_BENCH "Build the benchmarks (they need Google Benchmark, OpenSSL and nettle)" OFF)
set(PWRECORD_TEST_LAUNCHER "" CACHE STRING
    "A command that the program tests start pwrecord through, as a list: valgrind;--error-exitcode=99, say")
set(PWRECORD_MAINTAINER "pwrecord maintainers <maintainers@users.noreply.c-seed-20282567.example>" CACHE STRING
    "The packages' maintainer (Debian's Maintainer, RPM's Packager): a name and an address")
set(PWRECORD_PACKAGE_TYPE "" CACHE STRING
    "The program's package type in its .note.package (deb or rpm, say); none for the release's one program of all")
set(PWRECORD_SIGNING_KEY "" CACHE STRING "The GnuPG key that the dist target signs SHA256SUMS with (none: unsigned)")
set(GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest's sources, built for the target when cross-compiling")

# musl's headers and libraries for the compiler's processor, in Debian's
# musl-dev (musl-dev:ARCH for a cross build).
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -dumpmachine
                OUTPUT_VARIABLE musl_gnu_triplet OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX REPLACE "-gnu([a-z0-9]*)$" "-musl\\1" musl_triplet "${musl_gnu_triplet}")
if(cross_musl_triplet)
  set(musl_triplet ${cross_musl_triplet})
endif()
set(MUSL_INCLUDE_DIR /usr/include/${musl_triplet} CACHE PATH "musl's headers")
set(MUSL_LIBRARY_DIR /usr/lib/${musl_triplet} CACHE PATH "musl's libc.a and start files")

if(NOT PWRECORD_LIBC MATCHES "^(musl|glibc)$")
  message(FATAL_ERROR "PWRECORD_LIBC is musl or glibc, not ${PWRECORD_LIBC}")
endif()
if(PWRECORD_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "PWRECORD_FUZZ needs clang's libFuzzer: configure with CC=clang CXX=clang++")
endif()

# The sanitizers' runtimes cannot be linked statically.
set(link_statically ${PWRECORD_STATIC})
if(PWRECORD_STATIC AND (PWRECORD_SANITIZE OR PWRECORD_FUZZ))
  message(STATUS "PWRECORD_STATIC=ON is overridden: the sanitizers need pwrecord linked dynamically")
  set(link_statically OFF)
endif()
# The dynamically linked program, the tests, fuzzers and benchmarks are on
# the system's glibc.
set(program_libc glibc)
if(link_statically)
  set(program_libc ${PWRECORD_LIBC})
elseif(PWRECORD_LIBC STREQUAL "musl")
  message(STATUS "PWRECORD_LIBC=musl is overridden: the dynamically linked pwrecord is on glibc")
endif()

# Benchmarks of another processor's or of a sanitized build mean nothing.
set(build_benchmarks ${PWRECORD_BENCH})
if(PWRECORD_BENCH AND (CMAKE_CROSSCOMPILING OR PWRECORD_SANITIZE OR PWRECORD_FUZZ))
  message(STATUS "PWRECORD_BENCH=ON is overridden: no benchmarks in a cross, sanitizer or fuzz build")
  set(build_benchmarks OFF)
endif()

if(PWRECORD_TEST_LAUNCHER AND NOT BUILD_TESTING)
  message(STATUS "PWRECORD_TEST_LAUNCHER is unused: BUILD_TESTING is OFF")
endif()
