#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

// Files dropped on the frontend. WebKitGTK hands a page only the text/uri-list of a file manager's
// drop and no File, so the frontend's drop targets (a .cpuprofile or a trace on Performance, as
// in Chrome) never saw the file. The view takes a drop that carries a uri-list on the frontend's
// own pages before WebKit does, reads each local file through the bounded reader (regular local
// files only, the same size cap as the page's file reads, at most the same bytes in all), and
// hands the page the files as File objects in a drop of its own on the element under the pointer
// (webkit_compat.js). Any other drop, and any drop on another page, is WebKit's.
namespace brimly {

void take_file_drops(WebKitWebView* view, std::string_view scheme);

}  // namespace brimly
