# SPDX-License-Identifier: MIT
# Run by cpack once it has made a package (CPACK_POST_BUILD_SCRIPTS). A .deb
# is an ar archive of debian-binary, control.tar.* and data.tar.*, and
# CPack gives each member the mode of the file it wrote it from, which
# follows the builder's umask: 0664 under umask 002. So the archive is made
# again from its members by ar in its deterministic mode, which gives every
# member mode 0644, owner and group 0 and time 0, whatever the umask.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  set(work "${package}.members")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${package}" WORKING_DIRECTORY "${work}"
                  COMMAND_ERROR_IS_FATAL ANY)
  # In the order dpkg requires.
  file(GLOB control RELATIVE "${work}" "${work}/control.tar.*")
  file(GLOB data RELATIVE "${work}" "${work}/data.tar.*")
  file(REMOVE "${package}")
  execute_process(COMMAND "${CPACK_PWRECORD_AR}" rcD "${package}" debian-binary ${control} ${data}
                  WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${work}")
endforeach()
