#pragma once

// <windows.h> as every Windows file of the program includes it: without the parts the program
// never uses (which keeps the old winsock.h out, so <winsock2.h> may follow) and without the min
// and max macros, which would break std::min and std::max.
#ifndef _WIN32
#error "common/windows_api.hpp belongs to the Windows files only"
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
