# SPDX-License-Identifier: MIT
# 64-bit POWER, little-endian: g++-powerpc64le-linux-gnu, run under
# qemu-ppc64le (qemu-user).
set(cross_triplet powerpc64le-linux-gnu)
set(cross_processor ppc64le)
set(cross_qemu qemu-ppc64le)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ppc64el)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
