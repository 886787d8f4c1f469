# SPDX-License-Identifier: MIT
# `cpack -G DEB` in a build tree makes the Debian package of what
# `cmake --install` installs, the programs and their manual pages, and of the
# install component debian: the copyright, the changelog and the lintian
# overrides (see packaging/CMakeLists.txt).
set(CPACK_PACKAGE_NAME pwrecord)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "pwrecord maintainers")
set(CPACK_PACKAGE_CONTACT "${PWRECORD_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${PWRECORD_MAINTAINER}")

# The changelog's latest entry names the version being built.
file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^pwrecord \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "CHANGELOG begins with \"${changelog_head}\", not an entry for version ${PROJECT_VERSION}: "
                      "add one")
endif()
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "write DES-encrypted password records from passwords on standard input")
set(CPACK_PACKAGE_DESCRIPTION
  "pwrecord reads one or two passwords as lines on standard input and writes\n\
their 8- or 16-byte password record to standard output: each password cut to\n\
8 characters, padded with zero bytes to a block and encrypted with DES under\n\
a key fixed when the program was built. pwrecord-write writes the record of\n\
a password, read from standard input or a file, into DIR/passwd: mode 600\n\
for the service's account or 640 for its group, the old file replaced\n\
whole. Both are meant for administrators and provisioning scripts that\n\
write such password files non-interactively.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The default install, then the component that only the package takes.
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                 "${PROJECT_BINARY_DIR};${PROJECT_NAME};debian;/")
# The package's bytes do not depend on the builder's umask: the directories
# that the install makes are 0755 (the files' modes are install()'s own,
# 0644 and 0755 for the programs), and the ar archive's members 0644.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/packaging/deb-reproducible.cmake)
set(CPACK_PWRECORD_AR "${CMAKE_AR}")
set(CPACK_STRIP_FILES ON)
# Stripping, as for Debian's own packages, also drops the .comment section
# (the compilers' version strings, from the C library's start files too),
# which strip alone keeps. It runs after the programs' install rules.
foreach(program IN ITEMS "${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:pwrecord>"
                         "${CMAKE_INSTALL_SBINDIR}/$<TARGET_FILE_NAME:pwrecord-write>")
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${program}\"
                      COMMAND_ERROR_IS_FATAL ANY)
    endif()")
endforeach()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Computed from the binary by dpkg-shlibdeps: nothing for the static build,
# libc6 for PWRECORD_STATIC=OFF.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

# Fields that CPack 3.25 has no variable for. It writes each field's value
# as it is, so these go in as lines of their own after the Section field.
# A program, not a library: it satisfies the dependencies of packages of
# any architecture.
set(debian_fields "Multi-Arch: foreign")
# From packaging/CMakeLists.txt, empty for the dynamically linked build.
if(PWRECORD_STATIC_BUILT_USING)
  list(APPEND debian_fields "Static-Built-Using: ${PWRECORD_STATIC_BUILT_USING}")
endif()
list(PREPEND debian_fields "${CPACK_DEBIAN_PACKAGE_SECTION}")
list(JOIN debian_fields "\n" CPACK_DEBIAN_PACKAGE_SECTION)

# `cpack -G RPM` makes pwrecord-VERSION-1.ARCH.rpm of the same install
# (ARCH: uname -m, or CPACK_RPM_PACKAGE_ARCHITECTURE of a toolchain file),
# with its licences from the component rpm, and of the same bytes
# for the same SOURCE_DATE_EPOCH.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/packaging/cpack-generators.cmake)
set(CPACK_PWRECORD_RPM_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};ALL;/"
                                "${PROJECT_BINARY_DIR};${PROJECT_NAME};rpm;/")
set(CPACK_RPM_FILE_NAME RPM-DEFAULT)
set(CPACK_RPM_PACKAGE_RELEASE 1)
# The static programs need nothing of the system, not even its loader, so
# the package requires nothing but rpmlib's features; rpm's own finding of
# dependencies would add the loader's. The dynamically linked ones depend
# on the libraries that rpm finds.
if(link_statically)
  set(CPACK_RPM_PACKAGE_AUTOREQ OFF)
endif()
# Not relocatable: the programs and their pages belong under /usr.
set(CPACK_PACKAGE_RELOCATABLE OFF)
set(CPACK_RPM_PACKAGE_RELOCATABLE OFF)
include(${PROJECT_SOURCE_DIR}/packaging/rpm-changelog.cmake)
pwrecord_rpm_changelog(${PROJECT_SOURCE_DIR}/CHANGELOG ${CPACK_RPM_PACKAGE_RELEASE}
                       ${PROJECT_BINARY_DIR}/packaging/rpm-changelog)
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/packaging/rpm-changelog)
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_RPM_PACKAGE_GROUP "Applications/System")
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_PACKAGE_SUMMARY "Write DES-encrypted password records from passwords on standard input")
# The directories of the programs and of the manual pages belong to the system,
# not to the package: a system whose /usr/sbin is a symbolic link to bin
# would find a directory of the package's in its way.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION /usr/sbin /usr/share/man /usr/share/man/man1 /usr/share/man/man8
    /usr/share/licenses /usr/share/doc)
# The licences (packaging/CMakeLists.txt) marked as such; rpm marks what is
# under /usr/share/doc, the changelog, as documents itself.
list(TRANSFORM PWRECORD_LICENSE_FILES PREPEND "%license /usr/share/licenses/pwrecord/" OUTPUT_VARIABLE
     CPACK_RPM_USER_FILELIST)
set(CPACK_RPM_SPEC_MORE_DEFINE
"%define packager ${PWRECORD_MAINTAINER}
%define _buildhost pwrecord
%define use_source_date_epoch_as_buildtime 1
%define clamp_mtime_to_source_date_epoch 1
%define _build_id_links none")

# The release: the source tarball, every processor's tarball and
# packages, with their checksums, in build/dist (packaging/make-dist), of
# the commit checked out; signed by PWRECORD_SIGNING_KEY where it is set.
set(sign_options "")
if(PWRECORD_SIGNING_KEY)
  set(sign_options --sign "${PWRECORD_SIGNING_KEY}")
endif()
add_custom_target(dist
  COMMAND ${PROJECT_SOURCE_DIR}/packaging/make-dist --source ${PROJECT_SOURCE_DIR} --out ${PROJECT_BINARY_DIR}/dist
          ${sign_options}
  USES_TERMINAL VERBATIM
  COMMENT "the release of every processor in ${PROJECT_BINARY_DIR}/dist")

# CPack's source package would pack the build directories as well: its
# configuration is put out of package_source's way, and package_source
# makes the release's source tarball, pwrecord-VERSION.tar.gz, instead.
set(CPACK_SOURCE_OUTPUT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CMakeFiles/CPackSourceConfig.cmake)
# A build directory configured before keeps CPack's own there, which reserves
# the name.
file(REMOVE ${PROJECT_BINARY_DIR}/CPackSourceConfig.cmake)
add_custom_target(package_source
  COMMAND ${PROJECT_SOURCE_DIR}/packaging/make-dist --source ${PROJECT_SOURCE_DIR} --out ${PROJECT_BINARY_DIR}
          --source-only
  VERBATIM
  COMMENT "the source tarball of the commit checked out")

include(CPack)
