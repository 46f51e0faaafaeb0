# Where `cmake --install` puts things, included before the folders so that each
# folder installs its own programs with a plain `install(TARGETS <program>)`
# (into bin/ of the prefix, /usr/local by default).
include(GNUInstallDirs)

set(QUOR_DEFAULT_SHIM_PATH "${CMAKE_INSTALL_FULL_BINDIR}/quor-shim" CACHE STRING
    "The shim path the daemon writes into agent configurations when daemon.json names none")
# systemd looks for user units in lib/systemd/user of /usr and of /usr/local.
set(QUOR_SYSTEMD_USER_UNIT_DIR "lib/systemd/user" CACHE STRING
    "Where the daemon's user service goes, relative to the install prefix")

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Runtime packages that the programs need beyond the libraries they link
# (those are found by dpkg-shlibdeps): a folder adds its own with
#   set_property(GLOBAL APPEND PROPERTY QUOR_PACKAGE_DEPENDS "xdg-utils")
define_property(GLOBAL PROPERTY QUOR_PACKAGE_DEPENDS
  BRIEF_DOCS "Debian packages the installed programs need at run time"
  FULL_DOCS "Added to the package's Depends besides the shared libraries found in its programs")
