# SPDX-License-Identifier: MIT
# IBM Z, big-endian: g++-s390x-linux-gnu, run under qemu-s390x (qemu-user).
set(cross_triplet s390x-linux-gnu)
set(cross_processor s390x)
set(cross_qemu qemu-s390x)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE s390x)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
