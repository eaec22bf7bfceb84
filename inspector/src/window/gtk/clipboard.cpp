#include "window/gtk/clipboard.hpp"

#include <gtk/gtk.h>

#include <string>

#include <embedded/clipboard_page.hpp>
#include <embedded/clipboard_world.hpp>

#include "window/gtk/scripts.hpp"
#include "window/scheme_routing.hpp"

namespace brimly {

namespace {

// Only the clipboard's own script runs in this world; no page script can.
constexpr char WORLD_NAME[] = "brimly-clipboard";
constexpr char HANDLER_NAME[] = "brimlyClipboard";

struct ClipboardChannel {
    WebKitWebView* view;
    std::string scheme;
};

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const auto* channel = static_cast<const ClipboardChannel*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The scripts run only there; the address is checked again for a page that changed since.
    const char* shown = webkit_web_view_get_uri(channel->view);
    if (shown == nullptr || !is_native_scheme_address(shown, channel->scheme) || !jsc_value_is_string(value)) return;
    gchar* text = jsc_value_to_string(value);
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text, -1);
    g_free(text);
}

}  // namespace

void copy_to_desktop_clipboard(WebKitWebView* view, std::string_view scheme) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // Lives as long as the view's manager, which the program never lets go.
    auto* data = new ClipboardChannel{view, std::string(scheme)};
    g_signal_connect_data(manager, (std::string("script-message-received::") + HANDLER_NAME).c_str(),
                          G_CALLBACK(&on_message), data,
                          [](gpointer p, GClosure*) { delete static_cast<ClipboardChannel*>(p); }, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_in_world(manager, HANDLER_NAME, WORLD_NAME);
    add_user_script(manager, CLIPBOARD_WORLD_SCRIPT, ScriptFrames::frontend_top_frame, scheme, WORLD_NAME);
    add_user_script(manager, CLIPBOARD_PAGE_SCRIPT, ScriptFrames::frontend_top_frame, scheme);
}

}  // namespace brimly
