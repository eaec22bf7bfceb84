# Run by CPack in its staging folder before the zip is made: the program and everything
# installed beside it in bin/ move up into the zip's one folder, where Windows users look.
file(GLOB_RECURSE brimly_bin_files LIST_DIRECTORIES false "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/bin/*")
message(STATUS "staging: ${CPACK_TEMPORARY_INSTALL_DIRECTORY} ${CPACK_TEMPORARY_DIRECTORY} -- ${brimly_bin_files}")
