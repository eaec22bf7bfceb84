#include "window/gtk/external_links.hpp"

#include <gio/gio.h>

#include <string>

#include "window/scheme_routing.hpp"

namespace brimly {

namespace {

bool under_scheme(std::string_view uri, std::string_view scheme) noexcept {
    return !scheme.empty() && uri.size() > scheme.size() + 3 && uri.starts_with(scheme) &&
           uri.substr(scheme.size(), 3) == "://";
}

// Schemes are compared without case, as a URL parser reads them.
bool has_scheme(std::string_view uri, std::string_view scheme) noexcept {
    if (uri.size() <= scheme.size() + 3 || uri.substr(scheme.size(), 3) != "://") return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        const char c = uri[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != scheme[i]) return false;
    }
    return true;
}

// Emitted for window.open and links into a new window. Opens nothing in any case (NULL): the
// window shows one page; an outside address from a click on the frontend goes to the browser.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    const std::string& scheme = *static_cast<const std::string*>(data);
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const char* shown = webkit_web_view_get_uri(view);
    if (target != nullptr && shown != nullptr &&
        opens_in_browser(webkit_navigation_action_is_user_gesture(action), shown, target, scheme)) {
        // Asynchronous, so a slow desktop never holds the window; a browser that cannot be
        // started leaves the click without effect, as a refused new window always did.
        g_app_info_launch_default_for_uri_async(target, nullptr, nullptr, nullptr, nullptr);
    }
    return nullptr;
}

}  // namespace

bool opens_in_browser(bool user_gesture, std::string_view view_uri, std::string_view target_uri,
                      std::string_view scheme) {
    // The frontend's own HTTP form (http://devtools.…) is no outside address.
    return user_gesture && under_scheme(view_uri, scheme) &&
           (has_scheme(target_uri, "http") || has_scheme(target_uri, "https")) &&
           !native_scheme_address(target_uri, scheme);
}

void open_outside_links_in_browser(WebKitWebView* view, std::string_view scheme) {
    g_signal_connect_data(view, "create", G_CALLBACK(&on_create), new std::string(scheme),
                          +[](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
                          GConnectFlags{});
}

}  // namespace brimly
