# `cpack -G DEB` in a build tree makes the Debian package of what
# `cmake --install` installs: the program and its manual page.
set(CPACK_PACKAGE_NAME pwrecord)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "pwrecord maintainers")
set(CPACK_PACKAGE_CONTACT "Seed 20282567 maintainers <maintainers@users.noreply.c-seed-20282567.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write DES-encrypted password records from passwords on standard input")
set(CPACK_PACKAGE_DESCRIPTION
  "pwrecord reads one or two passwords as lines on standard input and writes\n\
their 8- or 16-byte password record to standard output: each password cut to\n\
8 characters, padded with zero bytes to a block and encrypted with DES under\n\
a key fixed when the program was built. It is meant for administrators and\n\
provisioning scripts that write such password files non-interactively.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Computed from the binary by dpkg-shlibdeps: nothing for the static build,
# libc6 for PWRECORD_STATIC=OFF.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
