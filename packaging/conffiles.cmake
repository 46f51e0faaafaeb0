# Run by cpack once the package's files are staged: lists each file under
# /etc as a conffile (CPACK_QUOR_CONFFILES, a control file of the package).
file(GLOB_RECURSE quor_conffiles LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
     "${CPACK_TEMPORARY_DIRECTORY}/etc/*")
list(SORT quor_conffiles)
list(TRANSFORM quor_conffiles PREPEND "/")
list(JOIN quor_conffiles "\n" quor_conffiles_text)
if(quor_conffiles_text)
  string(APPEND quor_conffiles_text "\n")
endif()
file(WRITE "${CPACK_QUOR_CONFFILES}" "${quor_conffiles_text}")
