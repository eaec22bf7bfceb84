#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

// What the GTK web view adds to pages through user scripts: the mends the frontend needs in WebKit,
// and on request the page's console on standard error.
namespace brimly {

// Any non-empty value turns the web console's forwarding on.
inline constexpr char WEB_CONSOLE_VARIABLE[] = "BRIMLY_INSPECTOR_WEB_CONSOLE";

// Adds webkit_compat.js at document start to the top frame of every page under `scheme`: the
// frontend's own pages, and no page from anywhere else.
void add_webkit_compat(WebKitUserContentManager* manager, std::string_view scheme);

// When WEB_CONSOLE_VARIABLE is set, writes every console message and uncaught error of the view's
// pages to standard error, one line each (web_console_line); otherwise adds nothing.
void forward_web_console_if_asked(WebKitUserContentManager* manager);

// "brimly_inspector: web console: <level> <text> (<source>)" and a line feed, without the
// parenthesis when the source is unknown; controls in the page's text are written escaped.
std::string web_console_line(std::string_view level, std::string_view text, std::string_view source);

}  // namespace brimly
