#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

// Copy actions of the frontend ("Copy object", the console's copy(x), every "Copy …" entry). The
// hosted frontend copies with navigator.clipboard.writeText, where Chrome's DevTools host puts
// the text on the system clipboard itself. WebKit refuses the call (NotAllowedError) unless a
// user's gesture is being handled, and most copies come after one: an answer from the target
// first (copy(x) has no gesture at all). So the frontend's own top frame hands the text to the
// program, which sets the desktop's clipboard as Chrome's host does. No other page or frame can
// reach the program's side: it lives in a script world of its own in the frontend's top frame.
namespace brimly {

// Call once, after the view is made and before it loads anything.
void copy_to_desktop_clipboard(WebKitWebView* view, std::string_view scheme);

}  // namespace brimly
