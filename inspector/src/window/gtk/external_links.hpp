#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

// Outside links in the GTK web view. The frontend opens a link the user clicks (an address in
// console output, a documentation link) with window.open(url, "_blank"), where Chrome's DevTools
// host opens the user's browser; the window itself shows only the frontend. So a new window the
// frontend's own page asks for on a click, for an http or https address, goes to the desktop's
// default browser: GIO's default for the scheme, else xdg-open's choice. When neither opens it,
// a notice over the frontend says so. Everything else that asks for a new window still opens
// nothing.
namespace brimly {

// Whether the view should hand the address to the browser: the request of a click on a page under
// `scheme` (the frontend's own) for an http:// or https:// address that is not the frontend's
// own HTTP form.
bool opens_in_browser(bool user_gesture, std::string_view view_uri, std::string_view target_uri,
                      std::string_view scheme);

// Connects the view's create signal (a new window asked for), which still creates nothing.
void open_outside_links_in_browser(WebKitWebView* view, std::string_view scheme);

}  // namespace brimly
