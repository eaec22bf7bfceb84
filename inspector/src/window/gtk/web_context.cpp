#include "window/gtk/web_context.hpp"

#include <cstdlib>
#include <string>

#include "common/private_folder.hpp"
#include "common/timing.hpp"
#include "window/gtk/outside_requests.hpp"

namespace brimly {

namespace {

// The default context's folders (see create_loop), named after the program.
std::string program_folder(const char* base) {
    gchar* path = g_build_filename(base, g_get_prgname(), nullptr);
    std::string folder(path);
    g_free(path);
    return folder;
}

}  // namespace

void prepare_webkit_environment() {
    // The web view composites without GL (see build_webview), so WebKit's DMA-BUF renderer only
    // costs its start: probing it loads the GL stack into this process and the web process.
    // A value the user set stays.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    // The website data holds what the user typed (console history, settings in local storage) and
    // the caches what the target sent: the user's alone, folders and files, the ones WebKit's
    // processes make later too, whatever the user's mask. A folder that cannot be made private is
    // left to WebKit, which then keeps nothing there either.
    private_folder::keep_new_files_private();
    for (const char* base : {g_get_user_data_dir(), g_get_user_cache_dir()}) {
        if (!private_folder::make_private(program_folder(base))) timing::mark("data folder not private");
    }
    choose_compile_folder();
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
