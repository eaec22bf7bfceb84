#include "window/gtk/script_dialogs.hpp"

#include <string>

namespace brimly {

namespace {

struct DialogRule {
    std::string scheme;
    const std::string& program_address;
};

// The address without its fragment: the page's own moves within it keep the same document.
std::string_view document_of(std::string_view address) noexcept { return address.substr(0, address.find('#')); }

// Returns TRUE for the dropped alert, which then never shows and returns at once in the page;
// FALSE leaves the dialog to the handlers after this one and to WebKit's own.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer data) {
    const auto& rule = *static_cast<const DialogRule*>(data);
    const char* uri = webkit_web_view_get_uri(view);
    const char* message = webkit_script_dialog_get_message(dialog);
    const bool is_alert = webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_ALERT;
    return is_browser_check_alert(is_alert, message != nullptr ? message : "", uri != nullptr ? uri : "", rule.scheme,
                                  rule.program_address)
               ? TRUE
               : FALSE;
}

}  // namespace

bool is_browser_check_alert(bool is_alert, std::string_view message, std::string_view view_uri,
                            std::string_view scheme, std::string_view program_address) noexcept {
    if (!is_alert || message != BROWSER_CHECK_ALERT) return false;
    const bool own = !scheme.empty() && view_uri.size() > scheme.size() + 3 && view_uri.starts_with(scheme) &&
                     view_uri.substr(scheme.size(), 3) == "://";
    return own || (!program_address.empty() && document_of(view_uri) == document_of(program_address));
}

void drop_browser_check_alert(WebKitWebView* view, std::string_view scheme, const std::string& program_address) {
    g_signal_connect_data(view, "script-dialog", G_CALLBACK(&on_script_dialog),
                          new DialogRule{std::string(scheme), program_address},
                          +[](gpointer data, GClosure*) { delete static_cast<DialogRule*>(data); },
                          GConnectFlags{});
}

}  // namespace brimly
