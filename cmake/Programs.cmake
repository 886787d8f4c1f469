# SPDX-License-Identifier: MIT
# A program: its main, linked with a core for the C library it runs on
# (cmake/Libraries.cmake): musl or glibc, statically as static-pie, or
# glibc dynamically. core: the library's name for glibc; on musl the
# library of the same name with _musl. The linker keeps only what main
# reaches (no key schedule code, say).
function(add_pwrecord_program name main_source core libc static)
  set(suffix "")
  if(libc STREQUAL "musl")
    set(suffix _musl)
  endif()
  add_executable(${name} ${main_source})
  pwrecord_use_project_flags(${name})
  # Each library named, in the order they call each other, so that all of
  # them come before a C library that is linked as a file (musl's).
  target_link_libraries(${name} PRIVATE ${core}${suffix} pwrecord_core${suffix} des${suffix})
  # Nothing of the programs throws: without exceptions a program linked
  # dynamically needs no C++ runtime, only the C library.
  target_compile_options(${name} PRIVATE -ffunction-sections -fdata-sections -fno-exceptions)
  target_link_options(${name} PRIVATE LINKER:--gc-sections)
  # The release the program is of, in the packaging metadata note that
  # systemd-coredump and readelf -n show: .note.package, owner FDO, type
  # 0xcafe1a7e, a JSON description. (-Wl, would split the JSON at its commas.)
  set(metadata "{\"name\":\"pwrecord\",\"version\":\"${PROJECT_VERSION}\",\"architecture\":\"${CMAKE_SYSTEM_PROCESSOR}\"")
  if(PWRECORD_PACKAGE_TYPE)
    string(APPEND metadata ",\"type\":\"${PWRECORD_PACKAGE_TYPE}\"")
  endif()
  target_link_options(${name} PRIVATE "SHELL:-Xlinker '--package-metadata=${metadata}}'")
  if(libc STREQUAL "musl")
    pwrecord_link_with_musl(${name})
  elseif(static)
    pwrecord_link_static(${name} ON)
  endif()
endfunction()
