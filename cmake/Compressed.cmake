# SPDX-License-Identifier: MIT
# Files that Debian's packages carry compressed: gzip -9 -n, which keeps the
# name and time out, so the bytes are the same in every build. Without gzip
# the file goes as it is.
find_program(GZIP_PROGRAM gzip)

# Sets out_var to the file to install in place of input: name.gz, or
# name uncompressed.
function(pwrecord_compressed input name out_var)
  if(NOT GZIP_PROGRAM)
    if(NOT input STREQUAL "${CMAKE_CURRENT_BINARY_DIR}/${name}")
      configure_file(${input} ${CMAKE_CURRENT_BINARY_DIR}/${name} COPYONLY)
    endif()
    set(${out_var} ${CMAKE_CURRENT_BINARY_DIR}/${name} PARENT_SCOPE)
    return()
  endif()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  add_custom_command(OUTPUT ${output}
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${input} > ${output}
    DEPENDS ${input}
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
