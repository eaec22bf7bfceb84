#include "window/gtk/script_dialogs.hpp"

#include <string>

namespace brimly {

namespace {

// Returns TRUE for the dropped alert, which then never shows and returns at once in the page;
// FALSE leaves the dialog to the handlers after this one and to WebKit's own.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    const std::string& scheme = *static_cast<const std::string*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const char* message = webkit_script_dialog_get_message(dialog);
    const bool is_alert = webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_ALERT;
    return is_browser_check_alert(is_alert, message != nullptr ? message : "", uri != nullptr ? uri : "", scheme)
               ? TRUE
               : FALSE;
}

}  // namespace

bool is_browser_check_alert(bool is_alert, std::string_view message, std::string_view view_uri,
                            std::string_view scheme) noexcept {
    if (!is_alert || message != BROWSER_CHECK_ALERT || scheme.empty()) return false;
    return view_uri.size() > scheme.size() + 3 && view_uri.starts_with(scheme) &&
           view_uri.substr(scheme.size(), 3) == "://";
}

void drop_browser_check_alert(WebKitWebView* view, std::string_view scheme) {
    g_signal_connect_data(view, "script-dialog", G_CALLBACK(&on_script_dialog), new std::string(scheme),
                          +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                          GConnectFlags{});
}

}  // namespace brimly
