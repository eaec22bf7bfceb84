#pragma once

#include <webkit2/webkit2.h>

// The frontend's connection to its target, in the GTK web view: tracked by a script on the
// embedded frontend's own pages, ended on the program's word.
namespace brimly {

// Adds the tracking script to every top frame under the frontend's native scheme.
void add_frontend_connection_script(WebKitUserContentManager* content);

// Closes the WebSockets of the page the view shows; nothing on a page without them.
void end_frontend_connection(WebKitWebView* view);

}  // namespace brimly
