# brimly_add_frontend_bundle(<target> DIRECTORY <dir> LOOKUP <interface library>)
#
# A static library holding the bundle generated from <dir> and its lookup, plus <target>_records,
# an interface library that also exposes the generated table to tests. One bundle per program:
# the table's names are fixed. The lookup's source comes from the interface library's
# INTERFACE_SOURCES (src/frontend defines brimly_frontend_lookup) and is compiled into every
# bundle against that bundle's own generated table.
#
# The generator is the host tool at BRIMLY_BUNDLE_TOOL when that is set (cross builds), or the
# target brimly_bundle_tool otherwise. Its depfile names every file and directory it read, so
# ninja regenerates on any change, addition or removal, and does nothing otherwise.
include_guard(GLOBAL)

cmake_policy(SET CMP0116 NEW)

function(brimly_add_frontend_bundle target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DIRECTORY;LOOKUP" "")
  if(NOT arg_DIRECTORY OR NOT arg_LOOKUP)
    message(FATAL_ERROR "brimly_add_frontend_bundle(${target}): DIRECTORY and LOOKUP are required")
  endif()
  get_filename_component(dir "${arg_DIRECTORY}" ABSOLUTE)
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_generated")
  file(MAKE_DIRECTORY "${out}")

  if(BRIMLY_BUNDLE_TOOL)
    set(tool "${BRIMLY_BUNDLE_TOOL}")
    set(tool_dep "${BRIMLY_BUNDLE_TOOL}")
  elseif(TARGET brimly_bundle_tool)
    # Its path, not its name: the tool is not the command's first word when the environment is set.
    set(tool $<TARGET_FILE:brimly_bundle_tool>)
    set(tool_dep brimly_bundle_tool)
  else()
    message(FATAL_ERROR "no bundle tool: set BRIMLY_BUNDLE_TOOL to a host-built brimly_bundle_tool")
  endif()
  if(WIN32)
    set(format coff)
  else()
    set(format elf)
  endif()

  # The project's reproducible-build time (cmake/source_date_epoch.cmake) reaches the tool as the
  # convention's variable, and only that one: what the configure decided holds for every build of
  # the folder, whatever the shell that runs ninja has set. A project of its own (the rebuild
  # test's) leaves the environment as it is.
  if(NOT DEFINED BRIMLY_SOURCE_DATE_EPOCH)
    set(tool_env "")
  elseif(BRIMLY_SOURCE_DATE_EPOCH STREQUAL "")
    set(tool_env ${CMAKE_COMMAND} -E env --unset=SOURCE_DATE_EPOCH)
  else()
    set(tool_env ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${BRIMLY_SOURCE_DATE_EPOCH})
  endif()

  set(header "${out}/frontend_bundle_table.hpp")
  set(source "${out}/frontend_bundle_table.cpp")
  set(assembly "${out}/frontend_bundle_content.s")
  add_custom_command(
    OUTPUT "${source}" "${header}" "${assembly}"
    COMMAND ${tool_env} ${tool} --root "${dir}" --header "${header}" --source "${source}" --asm "${assembly}"
            --format ${format} --depfile "${out}/frontend_bundle.d"
    DEPENDS ${tool_dep}
    DEPFILE "${out}/frontend_bundle.d"
    COMMENT "Generating frontend bundle ${target} from ${arg_DIRECTORY}"
    VERBATIM)

  add_library(${target} STATIC "${source}" "${assembly}")
  # Private: the lookup's source belongs in this library only, not in everything that links it.
  target_link_libraries(${target} PRIVATE ${arg_LOOKUP})
  target_include_directories(${target} PUBLIC $<TARGET_PROPERTY:${arg_LOOKUP},INTERFACE_INCLUDE_DIRECTORIES>
                             PRIVATE "${out}")
  target_compile_features(${target} PUBLIC cxx_std_23)
  if(COMMAND brimly_target_defaults)
    brimly_target_defaults(${target})
  endif()

  add_library(${target}_records INTERFACE)
  target_include_directories(${target}_records INTERFACE "${out}")
  target_link_libraries(${target}_records INTERFACE ${target})
endfunction()
