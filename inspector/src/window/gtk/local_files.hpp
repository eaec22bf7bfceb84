#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

// Source maps and their sources from disk for the embedded frontend's own top-level page (see
// local_files.js): a message handler in a script world of its own, the script in both worlds of
// the frontend's top frame, and the reading off the loop's thread.
namespace brimly {

// Call once, after the view is made and before it loads anything. `scheme` is the frontend's.
void enable_local_files(WebKitWebView* view, std::string_view scheme);

}  // namespace brimly
