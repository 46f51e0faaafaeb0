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
# The package installs where this build was configured to, so that the
# programs find each other where they were told to look.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
# Absolute destinations (the desktop folders have some) are staged too,
# never written to the machine that builds the package.
set(CPACK_SET_DESTDIR ON)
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
                   ${PROJECT_VERSION})
  set_tests_properties(install-and-package PROPERTIES LABELS install TIMEOUT 300)
endif()
