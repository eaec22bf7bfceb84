#include "window/gtk/web_context.hpp"

#include <cstdlib>

namespace brimly {

void prepare_webkit_environment() {
    // The web view composites without GL (see build_webview), so WebKit's DMA-BUF renderer only
    // costs its start: probing it loads the GL stack into this process and the web process.
    // A value the user set stays.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

WebKitWebContext* frontend_web_context() {
    WebKitWebContext* context = webkit_web_context_get_default();
    // A small memory cache (the document browser's): a re-attach under --follow then takes the
    // frontend's files from the web process's own copies, so the new frontend starts sooner and
    // leaves less behind than with every file fetched and parsed anew. Its back/forward cache is
    // turned off with each view's settings (see create_view).
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    return context;
}

}  // namespace brimly
