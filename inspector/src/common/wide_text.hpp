#pragma once

#include <string>
#include <string_view>

// The UTF-16 that the Windows API takes and gives; Windows builds only.
namespace brimly {

// Only ever given valid UTF-8: arguments are checked as they come in, and the program's own texts
// are built from checked text.
std::wstring wide_from_utf8(std::string_view text);

// For what the system hands in (the command line, the environment, its error texts), which may
// hold a lone surrogate: that surrogate is kept as its own three-byte form, which no UTF-8 check
// accepts, so such text fails the same check as a byte string that is not UTF-8 on Linux. The web
// view's conversion (wv2::narrow) lets the system write U+FFFD there instead, on purpose: what the
// runtime hands out (request addresses, headers) is used as it comes, not checked, and must stay
// valid UTF-8.
std::string utf8_from_wide(std::wstring_view wide);

}  // namespace brimly
