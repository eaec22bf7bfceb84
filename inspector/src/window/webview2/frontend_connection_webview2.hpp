#pragma once

#include <windows.h>
#include <WebView2.h>

#include "common/error_chain.hpp"

// The frontend's connection to its target, in the WebView2 web view: tracked by a script on the
// embedded frontend's own pages, ended on the program's word.
namespace brimly {

// Adds the tracking script to every document the web view creates from now on; the script
// itself keeps to the frontend's own top frame.
Result<void> add_frontend_connection_script(ICoreWebView2* webview);

// Closes the WebSockets of the page the web view shows; nothing on a page without them.
void end_frontend_connection(ICoreWebView2* webview);

}  // namespace brimly
