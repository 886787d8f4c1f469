# SPDX-License-Identifier: MIT
# Run by cpack once it has made a package (CPACK_POST_BUILD_SCRIPTS). A .deb
# is an ar archive of debian-binary, control.tar.gz and data.tar.gz, and
# CPack gives each member the mode of the file it wrote it from, which
# follows the builder's umask: 0664 under umask 002. This sets the mode of
# every member to 0644, as dpkg-deb writes them, so that the package's bytes
# do not depend on the umask. The rest of each header and the members
# themselves stay as CPack wrote them.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(READ "${package}" magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${package} is not an ar archive")
  endif()
  set(work "${package}.members")
  file(REMOVE_RECURSE "${work}")
  file(MAKE_DIRECTORY "${work}/members")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${package}"
                  WORKING_DIRECTORY "${work}/members"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(WRITE "${work}/magic" "${magic}")
  # A member of odd size is followed by a line feed.
  file(WRITE "${work}/padding" "\n")
  set(parts "${work}/magic")

  # Each member's 60-byte header: name (16 bytes), time (12), owner (6),
  # group (6), mode (8), size (10) and a back quote and line feed.
  file(SIZE "${package}" package_size)
  set(offset 8)
  set(index 0)
  while(offset LESS package_size)
    file(READ "${package}" header OFFSET ${offset} LIMIT 60)
    string(SUBSTRING "${header}" 0 16 name)
    string(STRIP "${name}" name)
    string(SUBSTRING "${header}" 48 10 size)
    string(STRIP "${size}" size)
    string(SUBSTRING "${header}" 58 2 header_end)
    if(NOT name MATCHES "^[a-z][a-z.-]*$" OR NOT size MATCHES "^[0-9]+$" OR NOT header_end STREQUAL "`\n"
       OR NOT EXISTS "${work}/members/${name}")
      message(FATAL_ERROR "${package}: no member header at byte ${offset}")
    endif()
    file(SIZE "${work}/members/${name}" extracted_size)
    if(NOT extracted_size EQUAL size)
      message(FATAL_ERROR "${package}: ${name} is ${size} bytes, ${extracted_size} extracted")
    endif()
    string(SUBSTRING "${header}" 0 40 before_mode)
    string(SUBSTRING "${header}" 48 12 after_mode)
    file(WRITE "${work}/header-${index}" "${before_mode}100644  ${after_mode}")
    list(APPEND parts "${work}/header-${index}" "${work}/members/${name}")
    math(EXPR offset "${offset} + 60 + ${size}")
    math(EXPR odd "${size} % 2")
    if(odd)
      list(APPEND parts "${work}/padding")
      math(EXPR offset "${offset} + 1")
    endif()
    math(EXPR index "${index} + 1")
  endwhile()

  execute_process(COMMAND "${CMAKE_COMMAND}" -E cat ${parts}
                  OUTPUT_FILE "${package}.new"
                  COMMAND_ERROR_IS_FATAL ANY)
  file(RENAME "${package}.new" "${package}")
  file(REMOVE_RECURSE "${work}")
endforeach()
