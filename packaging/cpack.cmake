# The Debian package, built by CPack's DEB generator from the install rules (scripts/package.sh
# runs it): quenzel_<version>-<release>_<arch>.deb with both programs, their manual pages, the
# copyright file and the Debian changelog. Run-time dependencies come from dpkg-shlibdeps.
set(QUENZEL_MAINTAINER "quenzel developers <maintainers@users.noreply.c-seed-d9c8e825.example>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quenzel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "quenzel developers")
set(CPACK_PACKAGE_CONTACT ${QUENZEL_MAINTAINER})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Markdown live-preview server")
set(CPACK_PACKAGE_DESCRIPTION
    "quenzel serves the directory it is started in over HTTP on port 8080: an\n"
    "index of every file below it, each Markdown document as a styled page with\n"
    "typeset mathematics and a light/dark switch, and every other file as it is.\n"
    "An open document page is updated in place each time its file is saved.\n"
    "\n"
    "quenzel-md writes the HTML that the server renders for a Markdown file, for\n"
    "scripts and for comparing renderings.")
string(CONCAT CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# The programs are stripped in the staging tree the way Debian strips its own binaries.
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/strip.cmake)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUENZEL_MAINTAINER})
# The release number of the package itself; it matches the newest entry of packaging/changelog.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/changelog QUENZEL_CHANGELOG_TOP LIMIT_COUNT 1)
string(REPLACE "." "\\." QUENZEL_VERSION_PATTERN "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}")
if(NOT QUENZEL_CHANGELOG_TOP MATCHES "^quenzel \\(${QUENZEL_VERSION_PATTERN}\\) ")
  message(FATAL_ERROR "packaging/changelog: the newest entry must be for version "
                      "${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE}, found: "
                      "${QUENZEL_CHANGELOG_TOP}")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
