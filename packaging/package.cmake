# The Debian package of everything `cmake --install` puts in place, built by
# `cpack -G DEB` in the build folder. Included after the folders, so that the
# dependencies they declare are known.

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quor)
set(CPACK_PACKAGE_VENDOR quor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(QUOR_PACKAGE_CONTACT "quor maintainers <packages@quor.invalid>" CACHE STRING "Maintainer of the Debian package")
set(CPACK_PACKAGE_CONTACT ${QUOR_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "guards a developer's machine against unwanted MCP tool calls of AI agents")
set(CPACK_PACKAGE_DESCRIPTION
    "quor-shim and quor-mcp-bridge sit between AI coding agents and their MCP servers, block tool calls \
outside the allow-lists and policies, and keep a hash-chained audit trail; quor-daemon puts the agents' \
servers behind the shim and collects the shims' reports.")
# A package's files go under /usr (/usr/local is the administrator's),
# whatever prefix the build was configured with: the files that name
# installed paths are filled in for /usr when the package is made, and the
# daemon finds the shim beside itself. The application folder stays /opt/quor
# and the configuration folder is /etc (packaging/install_dirs.cmake).
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Absolute destinations (/etc, /opt/quor) are staged too, never written to
# the machine that builds the package.
set(CPACK_SET_DESTDIR ON)
# Every file under /etc is a conffile, so an upgrade never overwrites an
# administrator's change without asking; the list is taken from the staged
# files, whoever installs them.
set(CPACK_QUOR_CONFFILES ${CMAKE_BINARY_DIR}/package-control/conffiles)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/conffiles.cmake)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CPACK_QUOR_CONFFILES})
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)

get_property(quor_package_depends GLOBAL PROPERTY QUOR_PACKAGE_DEPENDS)
find_program(QUOR_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(QUOR_FILE_PROGRAM file)
if(QUOR_DPKG_SHLIBDEPS AND QUOR_FILE_PROGRAM)
  # The shared libraries of every installed program, whoever adds them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  # Without the Debian tools: the libraries the core programs link, declared.
  list(PREPEND quor_package_depends "libc6" "libstdc++6" "libgcc-s1" "libsqlite3-0" "libsodium23" "libssl3"
       "libtomlplusplus3")
endif()
list(REMOVE_DUPLICATES quor_package_depends)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${quor_package_depends}")

include(CPack)

if(QUOR_BUILD_TESTS)
  add_test(NAME install-and-package
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/tests/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_INSTALL_PREFIX}
                   ${PROJECT_VERSION} ${QUOR_APP_DIR} ${CMAKE_INSTALL_FULL_SYSCONFDIR} "${quor_app_dir_setting}")
  set_tests_properties(install-and-package PROPERTIES LABELS install TIMEOUT 300)
endif()
