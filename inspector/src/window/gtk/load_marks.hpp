#pragma once

#include <webkit2/webkit2.h>

namespace brimly {

// The web processes' and the load's stages as timing marks (nothing unless timing is on); the
// context's before the web view exists, since creating the view may start its process.
void mark_context_stages(WebKitWebContext* context);
void mark_load_stages(WebKitWebView* view);

}  // namespace brimly
