#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

// The page's dialogs (alert, confirm, prompt, before-unload) in the GTK web view. WebKit shows
// them itself, all but one: the React Native team's DevTools build opens every page with
// `navigator.userAgent.includes("Chrome") || alert(...)`, a modal that in WebKit blocks the
// frontend's start until it is dismissed. The engine is not disguised as Chrome for it (a
// "Chrome" user agent sends the editor down Chrome-only paths); the alert is dropped instead.
namespace brimly {

// The browser check's message, exactly as the frontend's shell raises it.
inline constexpr std::string_view BROWSER_CHECK_ALERT =
    "DevTools is only supported in Chrome, Edge and other Blink-based browsers.\n\n"
    "Open this page in a compatible browser to continue.";

// Whether a dialog is the browser check to drop: an alert with exactly that message while the
// view shows a page under `scheme` (the embedded frontend's own), or the document at
// `program_address`, what the program itself asked the view to load (a BRIMLY_INSPECTOR_FRONTEND
// page, the same frontend served elsewhere, which the user chose). Every other dialog shows.
bool is_browser_check_alert(bool is_alert, std::string_view message, std::string_view view_uri,
                            std::string_view scheme, std::string_view program_address) noexcept;

// Connects the view's script-dialog signal so that the browser check's alert is dropped on the
// frontend's own pages under `scheme` and on the document at `program_address`, which is read at
// each dialog and must outlive the view; every other dialog goes on to WebKit's own.
void drop_browser_check_alert(WebKitWebView* view, std::string_view scheme, const std::string& program_address);

}  // namespace brimly
