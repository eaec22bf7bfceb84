#pragma once

#include <string>
#include <string_view>

// The UTF-16 that the Windows API takes; Windows builds only.
namespace brimly {

// Only ever given valid UTF-8: arguments are checked as they come in, and the program's own texts
// are built from checked text.
std::wstring wide_from_utf8(std::string_view text);

}  // namespace brimly
