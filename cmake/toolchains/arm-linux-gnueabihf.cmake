# SPDX-License-Identifier: MIT
# 32-bit Arm, hard float (armv7l): g++-arm-linux-gnueabihf, run under
# qemu-arm (qemu-user).
set(cross_triplet arm-linux-gnueabihf)
set(cross_processor armv7l)
set(cross_qemu qemu-arm)
# Its g++ links -static-pie as a dynamically linked program (cmake/Musl.cmake).
set(cross_static_pie OFF)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
