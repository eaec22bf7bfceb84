#pragma once

#include <string>

#include "common/error_chain.hpp"

namespace brimly {

inline constexpr char WINDOW_TITLE[] = "brimly \xE2\x80\x94 script inspector";
inline constexpr char FRONTEND_SCHEME[] = "devtools";
// Where a web view starts that shows a page of the program's own first.
inline constexpr char BLANK_ADDRESS[] = "about:blank";

// Opens the window on `frontend_url` and runs its loop on the calling (main) thread. Returns only
// on failure; once the window runs, closing it ends the process with status 0.
ErrorChain open_inspector_window(const std::string& frontend_url);

}  // namespace brimly
