# Where `cmake --install` puts things, included before the folders so that
# each folder installs its own files with the destinations below.
#
# Every destination follows the prefix the install is given (`cmake --install
# build --prefix <dir>`, else CMAKE_INSTALL_PREFIX), so an install into a
# prefix of one's own or a staging folder writes nothing outside it; DESTDIR
# stages any of them. Only the system prefixes reach out: see install_dirs.cmake.
#   programs, docs, data     GNUInstallDirs: ${CMAKE_INSTALL_BINDIR}, ...
#   ${QUOR_INSTALL_LIBEXEC_DIR}   helpers that other programs start
#   ${QUOR_SYSTEMD_USER_UNIT_DIR} user units
#   ${QUOR_INSTALL_APP_DIR}       the desktop programs' application folder
#   ${QUOR_INSTALL_SYSCONF_DIR}   the configuration folder (its files are the
#                                 package's conffiles)
# The last two are decided when the install runs: give them as they are, as
# the beginning of a DESTINATION. A file that names installed paths is filled
# in at install time by quor_install_configured().
include(GNUInstallDirs)

set(QUOR_DEFAULT_SHIM_PATH "${CMAKE_INSTALL_FULL_BINDIR}/quor-shim" CACHE STRING
    "The shim path of the agents' restore, and of the daemon when it cannot tell its own folder")
# systemd looks for user units in lib/systemd/user of /usr and of /usr/local.
set(QUOR_SYSTEMD_USER_UNIT_DIR "lib/systemd/user" CACHE STRING
    "Where the daemon's user service goes, relative to the install prefix")
set(QUOR_INSTALL_LIBEXEC_DIR "${CMAKE_INSTALL_LIBEXECDIR}/quor")
set(QUOR_INSTALL_APP_DIR "/\${quor_install_app_dir}")
set(QUOR_INSTALL_SYSCONF_DIR "/\${quor_install_sysconf_dir}")

# The folders of the configured prefix, which the programs are built with; an
# application folder not set by hand follows the prefix.
set(quor_app_dir_setting "${QUOR_APP_DIR}")
include(${CMAKE_CURRENT_LIST_DIR}/install_dirs.cmake)

# The same folders for the prefix of the install that runs, from the relative
# folders this build was configured with.
set(quor_install_dirs_code "")
foreach(var CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBEXECDIR CMAKE_INSTALL_DATADIR CMAKE_INSTALL_DOCDIR
            CMAKE_INSTALL_SYSCONFDIR QUOR_SYSTEMD_USER_UNIT_DIR quor_app_dir_setting)
  string(APPEND quor_install_dirs_code "set(${var} [==[${${var}}]==])\n")
endforeach()
install(CODE "${quor_install_dirs_code}include([==[${CMAKE_CURRENT_LIST_DIR}/install_dirs.cmake]==])
string(REGEX REPLACE \"^/+\" \"\" quor_install_app_dir \"\${QUOR_APP_DIR}\")
string(REGEX REPLACE \"^/+\" \"\" quor_install_sysconf_dir \"\${CMAKE_INSTALL_FULL_SYSCONFDIR}\")
" ALL_COMPONENTS)

# quor_install_configured(<template> <file name> DESTINATION <dest> [PROGRAM]
#                         [VARS <variable>...] [CODE <cmake code>])
# Installs the template with its @VARIABLE@s filled in when the install runs:
# the folders of install_dirs.cmake as they are for that install, the given
# VARS with their configure-time values, and what CODE sets from those (the
# filled-in file is install-time/<file name> of the folder's build folder).
function(quor_install_configured template name)
  cmake_parse_arguments(C "PROGRAM" "DESTINATION;CODE" "VARS" ${ARGN})
  get_filename_component(template "${template}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/install-time/${name}")
  set(code "")
  foreach(var ${C_VARS})
    string(APPEND code "set(${var} [==[${${var}}]==])\n")
  endforeach()
  install(CODE "${code}${C_CODE}\nconfigure_file([==[${template}]==] [==[${out}]==] @ONLY)")
  if(C_PROGRAM)
    install(PROGRAMS "${out}" DESTINATION "${C_DESTINATION}")
  else()
    install(FILES "${out}" DESTINATION "${C_DESTINATION}")
  endif()
endfunction()

install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

# Runtime packages that the programs need beyond the libraries they link
# (those are found by dpkg-shlibdeps): a folder adds its own with
#   set_property(GLOBAL APPEND PROPERTY QUOR_PACKAGE_DEPENDS "xdg-utils")
define_property(GLOBAL PROPERTY QUOR_PACKAGE_DEPENDS
  BRIEF_DOCS "Debian packages the installed programs need at run time"
  FULL_DOCS "Added to the package's Depends besides the shared libraries found in its programs")
