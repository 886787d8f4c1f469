# SPDX-License-Identifier: MIT
# Run by cpack once it has made a package (CPACK_POST_BUILD_SCRIPTS), so
# that a .deb's bytes follow neither the builder's umask nor the file
# system it was built on.
#
# CPack's Installed-Size adds up the sizes that the file system gives its
# staging tree's entries, directories included, and a directory is 4096 bytes on
# ext4 but a few dozen on tmpfs. The field is written again as dpkg-gencontrol
# counts it, from the package's own files: each file's size in KiB rounded
# up, and one KiB for each directory or symbolic link.
#
# A .deb is an ar archive of debian-binary, control.tar.* and data.tar.*, and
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
  file(MAKE_DIRECTORY "${work}/control" "${work}/data")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${package}" WORKING_DIRECTORY "${work}"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB control RELATIVE "${work}" "${work}/control.tar.gz")
  file(GLOB data RELATIVE "${work}" "${work}/data.tar.*")
  if(NOT control OR NOT data)
    message(FATAL_ERROR "${package} has no control.tar.gz or no data.tar.*")
  endif()

  # The installed size, from the sizes of the files, not of the disk.
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${work}/${data}" WORKING_DIRECTORY "${work}/data"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true "${work}/data/*")
  set(installed_size 0)
  foreach(entry IN LISTS entries)
    if(IS_SYMLINK "${entry}" OR IS_DIRECTORY "${entry}")
      math(EXPR installed_size "${installed_size} + 1")
    else()
      file(SIZE "${entry}" size)
      math(EXPR installed_size "${installed_size} + (${size} + 1023) / 1024")
    endif()
  endforeach()

  # control.tar.gz again, its members in their order, owner and times, but
  # the field rewritten. GNU tar and gzip -n write the same bytes for them.
  execute_process(COMMAND tar -tzf "${work}/${control}" OUTPUT_VARIABLE members COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "\n$" "" members "${members}")
  string(REPLACE "\n" ";" members "${members}")
  execute_process(COMMAND tar -xpzf "${work}/${control}" -C "${work}/control" COMMAND_ERROR_IS_FATAL ANY)
  file(READ "${work}/control/control" fields)
  string(REGEX REPLACE "(^|\n)Installed-Size: [0-9]+\n" "\\1Installed-Size: ${installed_size}\n" new_fields "${fields}")
  if(new_fields STREQUAL fields AND NOT fields MATCHES "(^|\n)Installed-Size: ${installed_size}\n")
    message(FATAL_ERROR "${package}: its control file has no Installed-Size field")
  endif()
  file(WRITE "${work}/control/control.new" "${new_fields}")
  # Written under the builder's umask: given the mode dpkg gives it.
  file(CHMOD "${work}/control/control.new" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  execute_process(COMMAND touch -r "${work}/control/control" "${work}/control/control.new" COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${work}/control/control.new" "${work}/control/control")
  file(REMOVE "${work}/${control}")
  execute_process(COMMAND tar --format=gnu --owner=root:0 --group=root:0 --no-recursion -cf - ${members}
                  COMMAND gzip -9n
                  WORKING_DIRECTORY "${work}/control" OUTPUT_FILE "${work}/${control}" COMMAND_ERROR_IS_FATAL ANY)

  # In the order dpkg requires.
  file(REMOVE "${package}")
  execute_process(COMMAND "${CPACK_PWRECORD_AR}" rcD "${package}" debian-binary ${control} ${data}
                  WORKING_DIRECTORY "${work}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${work}")
endforeach()
