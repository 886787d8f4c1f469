# SPDX-License-Identifier: MIT
# 64-bit Arm: g++-aarch64-linux-gnu, run under qemu-aarch64 (qemu-user).
set(cross_triplet aarch64-linux-gnu)
set(cross_processor aarch64)
set(cross_qemu qemu-aarch64)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
set(CPACK_RPM_PACKAGE_ARCHITECTURE aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
