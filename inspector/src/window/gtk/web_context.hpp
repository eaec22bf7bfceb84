#pragma once

#include <webkit2/webkit2.h>

// What WebKit is given before the view exists, to start sooner and to keep less.
namespace brimly {

// Before the first WebKit call: the environment WebKit reads when it starts, and the program's
// data and cache folders made private (with every file the process makes from here on).
void prepare_webkit_environment();

// WebKit's default context (the program's persistent website data, see create_loop) with the
// small memory cache of WebKit's document browser model, which serves a re-attach's frontend
// files from the web process's copies.
WebKitWebContext* frontend_web_context();

}  // namespace brimly
