# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (the POSIX thread model, which
# std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRIMLY_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BRIMLY_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BRIMLY_MINGW_PREFIX}-g++-posix)
set(CMAKE_ASM_COMPILER ${BRIMLY_MINGW_PREFIX}-gcc-posix)
set(CMAKE_RC_COMPILER ${BRIMLY_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BRIMLY_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Nothing beside the executable on a clean Windows: the C++ runtime and winpthread go inside.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# ctest and gtest's test discovery run the Windows binaries under Wine.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/lib/wine/wine64)
endif()
