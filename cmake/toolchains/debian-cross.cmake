# SPDX-License-Identifier: MIT
# A cross build with one of Debian's cross compilers, its programs run under
# the matching qemu user-mode emulator. The including toolchain file sets
# cross_triplet (such as s390x-linux-gnu), cross_processor and cross_qemu,
# and cross_musl_triplet where Debian's musl names the processor otherwise
# (i386-linux-musl for i686-linux-gnu); cross_runs_natively where this
# machine runs the target's programs itself (i686 on x86-64).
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
# given the target's library folder.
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
