# Run by CPack in its staging folder before the zip is made: the program and everything
# installed beside it in bin/ move up into the zip's one folder, where Windows users look.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
file(GLOB entries LIST_DIRECTORIES true RELATIVE "${root}/bin" "${root}/bin/*")
foreach(entry IN LISTS entries)
  if(EXISTS "${root}/${entry}")
    message(FATAL_ERROR "zip layout: bin/${entry} would replace ${entry}")
  endif()
  file(RENAME "${root}/bin/${entry}" "${root}/${entry}")
endforeach()
file(REMOVE_RECURSE "${root}/bin")
