#pragma once

// The scripts the WebView2 web view adds to the frontend's pages, and the frontend page's channel
// to the program over the runtime's message channel.
#include "common/windows_api.hpp"
#include <WebView2.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/error_chain.hpp"
#include "window/window_backend.hpp"

namespace brimly {

// Each script at every document's creation, before the first navigation; the scripts themselves
// keep to the frontend's own top frame.
Result<void> add_frontend_scripts(ICoreWebView2* webview, const std::vector<std::string>& scripts);

// The page world's side of the channel (WindowBackend::page_transport), a script expression.
std::string page_channel_transport();

// Messages of the frontend's own top-level page go to `observer`, with the address the view shows:
// the runtime runs the scripts in every document and frame, and a message from any other
// document, or from a frontend document the view no longer shows, is dropped here.
Result<void> connect_page_channel(ICoreWebView2* webview, std::string_view scheme, PageObserver* observer);

}  // namespace brimly
