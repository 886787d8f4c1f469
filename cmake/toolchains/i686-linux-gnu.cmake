# SPDX-License-Identifier: MIT
# 32-bit x86: g++-i686-linux-gnu. An x86-64 machine runs its programs
# itself, no emulator needed; the dynamically linked test programs are
# started by the cross toolchain's loader, with no i386 packages of the C
# library installed.
set(cross_triplet i686-linux-gnu)
set(cross_processor i686)
set(cross_runs_natively ON)
set(cross_musl_triplet i386-linux-musl)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
