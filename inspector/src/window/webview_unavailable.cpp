// The window stage of the Windows build. Its web view would be hosted by WebView2, whose SDK this
// build does not have, so the stage fails as a missing web view does and points at --print-url.
#include "window/inspector_window.hpp"

namespace brimly {

ErrorChain open_inspector_window(const std::string&) {
    return ErrorChain::from_message("this build has no web view backend; run with --print-url")
        .wrap("failed to create webview (is the WebView2 runtime installed?)");
}

}  // namespace brimly
