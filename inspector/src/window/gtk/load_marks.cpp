/*
 * Ties timing marks to the context's web process start and to the view's load events; with timing
 * off neither function connects a handler.
 */
#include "window/gtk/load_marks.hpp"

#include "common/timing.hpp"

namespace brimly {

void mark_context_stages(WebKitWebContext* context) {
    if (!timing::enabled()) return;
    // The unary plus turns the captureless lambda into a plain function pointer, which G_CALLBACK
    // needs.
    g_signal_connect(context, "initialize-web-extensions",
                     G_CALLBACK(+[](WebKitWebContext*, gpointer) { timing::mark("web process starting"); }), nullptr);
}

void mark_load_stages(WebKitWebView* view) {
    if (!timing::enabled()) return;
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         switch (event) {
                         case WEBKIT_LOAD_STARTED: timing::mark("load started"); break;
                         // A redirect adds no mark.
                         case WEBKIT_LOAD_REDIRECTED: break;
                         case WEBKIT_LOAD_COMMITTED: timing::mark("load committed"); break;
                         case WEBKIT_LOAD_FINISHED: timing::mark("load finished"); break;
                         }
                     }),
                     nullptr);
}

}  // namespace brimly
