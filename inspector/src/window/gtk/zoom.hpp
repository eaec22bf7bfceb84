#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

// The window's zoom (WebKitGTK's view zoom, which scales the frontend's pages as Chrome's page
// zoom does for its DevTools window). The hosted frontend's own zoom actions do nothing
// (InspectorFrontendHost's zoomIn/zoomOut/resetZoom are empty outside Chrome), so the window takes
// Chrome's keys itself before the page sees them: Ctrl+= or Ctrl++ zooms in, Ctrl+- out, Ctrl+0
// back to 100 %, the keypad's keys too. The factor lives in the user's data folder
// ($XDG_DATA_HOME/brimly_inspector/zoom), so the next start and a re-attach keep it.
namespace brimly {

// Applies the saved factor to `view`, takes the keys in `window`, and saves every change.
void zoom_with_keys(GtkWidget* window, WebKitWebView* view);

}  // namespace brimly
