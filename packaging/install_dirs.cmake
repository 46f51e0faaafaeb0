# The install's folders for one prefix: worked out at configure time for the
# configured prefix (the paths the programs are built with) and again when
# `cmake --install` runs, for the prefix it is given then (where files go).
#
# In: CMAKE_INSTALL_PREFIX; the relative CMAKE_INSTALL_BINDIR, _LIBEXECDIR,
# _DATADIR, _DOCDIR and _SYSCONFDIR; QUOR_SYSTEMD_USER_UNIT_DIR; and
# quor_app_dir_setting, QUOR_APP_DIR as set by hand (else empty).
# Out, absolute: CMAKE_INSTALL_FULL_BINDIR, _LIBEXECDIR, _DATADIR, _DOCDIR,
# _SYSCONFDIR, QUOR_FULL_SYSTEMD_USER_UNIT_DIR and QUOR_APP_DIR.
#
# A prefix of one's own or a staging folder holds everything. The system
# prefixes /, /usr and /usr/local use the machine's /etc, the only place PAM
# reads, and /opt/quor, the application folder's vendor place.
get_filename_component(quor_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
string(REGEX REPLACE "/+$" "" quor_prefix "${quor_prefix}")
if(quor_prefix MATCHES "^(/usr(/local)?)?$")
  set(quor_system_root "")
else()
  set(quor_system_root "${quor_prefix}")
endif()

macro(quor_full_dir out dir root)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}")
  else()
    set(${out} "${root}/${dir}")
  endif()
endmacro()
foreach(dir BINDIR LIBEXECDIR DATADIR DOCDIR)
  quor_full_dir(CMAKE_INSTALL_FULL_${dir} "${CMAKE_INSTALL_${dir}}" "${quor_prefix}")
endforeach()
quor_full_dir(CMAKE_INSTALL_FULL_SYSCONFDIR "${CMAKE_INSTALL_SYSCONFDIR}" "${quor_system_root}")
quor_full_dir(QUOR_FULL_SYSTEMD_USER_UNIT_DIR "${QUOR_SYSTEMD_USER_UNIT_DIR}" "${quor_prefix}")
if(quor_app_dir_setting)
  set(QUOR_APP_DIR "${quor_app_dir_setting}")
else()
  set(QUOR_APP_DIR "${quor_system_root}/opt/quor")
endif()
