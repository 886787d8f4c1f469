# SPDX-License-Identifier: MIT
# Read by cpack before each generator (CPACK_PROJECT_CONFIG_FILE): the RPM
# package takes the default install and its own component rpm, not the
# Debian copyright, changelog and lintian overrides of the component debian.
if(CPACK_GENERATOR STREQUAL "RPM")
  set(CPACK_INSTALL_CMAKE_PROJECTS ${CPACK_PWRECORD_RPM_PROJECTS})
endif()
