#include "window/gtk/frontend_connection_gtk.hpp"

#include <string>

#include <embedded/frontend_connection.hpp>

#include "frontend/frontend_names.hpp"

namespace brimly {

void add_frontend_connection_script(WebKitUserContentManager* content) {
    // WebKit matches a custom scheme's pages by the pattern as written ("devtools://*/*").
    const std::string pattern = std::string(FRONTEND_SCHEME) + "://*/*";
    const char* const allowed[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(FRONTEND_CONNECTION_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

void end_frontend_connection(WebKitWebView* view) {
    // A page of the program's own, or one the frontend navigated to, lacks the function.
    static constexpr char CALL[] = "window.__brimlyEndFrontendConnection?.();";
    webkit_web_view_evaluate_javascript(view, CALL, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace brimly
