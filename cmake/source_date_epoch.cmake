# BRIMLY_SOURCE_DATE_EPOCH: the time no embedded file time may pass (Debian's reproducible-builds
# convention, SOURCE_DATE_EPOCH), so that two builds of one commit give the same program.
#
# SOURCE_DATE_EPOCH from the environment when it is set. Otherwise the builds that are packaged
# (every type but Debug) take the last commit's time, and without git the time of this project's
# top CMakeLists.txt (a source archive keeps the time it was packed with). Debug builds keep each
# frontend file's own times, which a developer editing the frontend sees change.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND NOT "$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
  set(BRIMLY_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
elseif(CMAKE_BUILD_TYPE STREQUAL "Debug")
  set(BRIMLY_SOURCE_DATE_EPOCH "")
else()
  set(BRIMLY_SOURCE_DATE_EPOCH "")
  find_package(Git QUIET)
  if(Git_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
                    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
                    OUTPUT_VARIABLE BRIMLY_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE _brimly_git_result ERROR_QUIET)
    if(NOT _brimly_git_result EQUAL 0)
      set(BRIMLY_SOURCE_DATE_EPOCH "")
    endif()
  endif()
  if(BRIMLY_SOURCE_DATE_EPOCH STREQUAL "")
    file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CMakeLists.txt BRIMLY_SOURCE_DATE_EPOCH "%s" UTC)
  endif()
endif()
if(NOT BRIMLY_SOURCE_DATE_EPOCH MATCHES "^[0-9]*$")
  message(FATAL_ERROR "SOURCE_DATE_EPOCH \"${BRIMLY_SOURCE_DATE_EPOCH}\" is not a number of seconds since the epoch")
endif()

# The release and package builds embed no absolute path of the checkout or the build folder
# (__FILE__ in assertions of the libraries' headers, debug information): the same sources in
# another folder give the same bytes. The binary folder comes last, so that its files map to
# build/ where it lies inside the source folder.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=
                      -ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/)
endif()
