#pragma once

// The view's refusal of the frontend's outside requests (window/page/outside_requests.hpp) on
// WebView2: every http(s) request of the page passes the view's resource handler, which answers a
// request the frontend's page makes to a host outside the machine with a refusal of its own; the
// request never goes out. The page's WebSocket is never refused, wherever it goes.
#include "common/windows_api.hpp"
#include <WebView2.h>

#include <string>
#include <string_view>

namespace brimly {

// 403 for `args`'s request of `uri` when the page `webview` shows is the frontend's (`scheme`) and
// the address is outside the machine; the request is left alone otherwise.
HRESULT refuse_if_outside(ICoreWebView2Environment* environment, ICoreWebView2* webview, std::string_view scheme,
                          ICoreWebView2WebResourceRequestedEventArgs* args, const std::string& uri);

}  // namespace brimly
