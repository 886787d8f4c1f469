# SPDX-License-Identifier: MIT
# pwrecord::hardening, for the project's own targets: stack protector,
# stack clash protection, _FORTIFY_SOURCE=3 where the C library has it
# (glibc), a GNU_RELRO segment with immediate binding (which the static
# program on musl applies itself: app/process_protection.cpp), a stack that is not
# executable; position-independent programs come with
# pwrecord_use_project_flags. A flag that the builder already chose in
# CFLAGS, CXXFLAGS or LDFLAGS (dpkg-buildflags, say) is left to the
# builder: the two would only fight.

add_library(pwrecord_hardening INTERFACE)
add_library(pwrecord::hardening ALIAS pwrecord_hardening)

# Links a program statically: as static-pie when pie is true (CMake puts
# -pie, for position-independent programs, after the link options; of -pie
# and -static-pie the last wins, so -static-pie goes with the libraries,
# after it), else plain static, not position-independent (where the
# compiler cannot link a static-pie program).
function(pwrecord_link_static target pie)
  if(pie)
    target_link_libraries(${target} PRIVATE -static-pie)
  else()
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_link_options(${target} PRIVATE -no-pie)
    target_link_libraries(${target} PRIVATE -static)
  endif()
endfunction()

# With it, POSITION_INDEPENDENT_CODE makes programs PIE at the link too.
include(CheckPIESupported)
check_pie_supported()

set(builder_compile_flags "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS}")
set(builder_link_flags "${CMAKE_EXE_LINKER_FLAGS}")

function(pwrecord_harden_unless_chosen chosen_pattern flag)
  if(NOT builder_compile_flags MATCHES "${chosen_pattern}")
    target_compile_options(pwrecord_hardening INTERFACE ${flag})
  endif()
endfunction()

pwrecord_harden_unless_chosen("-f(no-)?stack-protector" -fstack-protector-strong)
pwrecord_harden_unless_chosen("-f(no-)?stack-clash-protection" -fstack-clash-protection)
# -fcf-protection marks the project's objects for indirect branch tracking
# and shadow stacks, but a linked program carries the mark only if every
# object in it does, and the start files of musl (and of Debian's glibc) do
# not: no program built here on Debian has it. The flag stays for a glibc
# whose start files are marked.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64")
  pwrecord_harden_unless_chosen("-f(no-)?cf-protection" -fcf-protection)
endif()
# musl has no fortified functions; the targets built on it say so with the
# property pwrecord_musl. Fortifying needs the optimizer, and under the
# sanitizers it would only hide what they look for.
if(NOT builder_compile_flags MATCHES "_FORTIFY_SOURCE" AND NOT PWRECORD_SANITIZE AND NOT PWRECORD_FUZZ)
  target_compile_options(pwrecord_hardening INTERFACE
    "$<$<AND:$<NOT:$<CONFIG:Debug>>,$<NOT:$<BOOL:$<TARGET_PROPERTY:pwrecord_musl>>>>:-D_FORTIFY_SOURCE=3>")
endif()

foreach(link_flag relro now noexecstack)
  if(NOT builder_link_flags MATCHES "-z,${link_flag}")
    target_link_options(pwrecord_hardening INTERFACE LINKER:-z,${link_flag})
  endif()
endforeach()
