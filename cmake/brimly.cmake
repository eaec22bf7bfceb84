# Project-wide compile settings, applied per target so generated and vendored code can opt out.
function(brimly_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(BRIMLY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # g++ 12 reports overlapping copies inside std::string's own operator+ when optimising
  # (GCC bug 105329); the warning says nothing about our code there.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
endfunction()

if(BRIMLY_SANITIZE)
  add_compile_options(-fsanitize=${BRIMLY_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${BRIMLY_SANITIZE})
endif()

# Gives `target` a generated header <embedded/NAME.hpp> that holds the text of `file` as the
# constant `symbol`, rebuilt whenever the file changes.
function(brimly_embed_text target file symbol)
  get_filename_component(_name ${file} NAME_WE)
  get_filename_component(_input ${file} ABSOLUTE)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded_include)
  set(_header ${_dir}/embedded/${_name}.hpp)
  add_custom_command(
    OUTPUT ${_header}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${_input} -DOUTPUT=${_header} -DSYMBOL=${symbol}
            -P ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    DEPENDS ${_input} ${PROJECT_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding ${file}")
  target_sources(${target} PRIVATE ${_header})
  target_include_directories(${target} PRIVATE ${_dir})
endfunction()
