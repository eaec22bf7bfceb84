# Project-wide compile settings, applied per target so generated and vendored code can opt out.
function(brimly_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(BRIMLY_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(BRIMLY_SANITIZE)
  add_compile_options(-fsanitize=${BRIMLY_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${BRIMLY_SANITIZE})
endif()
