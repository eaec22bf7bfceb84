#include "window/gtk/external_links.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>
#include <utility>

#include "window/page/frontend_document.hpp"
#include "window/page/frontend_page.hpp"
#include "window/page/scheme_routing.hpp"

namespace brimly {

namespace {

constexpr char NOTHING_OPENED_NOTICE[] = "No application could open ";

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

// One clicked address on its way to a browser. The view may be gone by the time the desktop
// answers.
struct LinkOpening {
    GWeakRef view;
    std::string uri;
    std::string scheme;

    LinkOpening(WebKitWebView* shown_in, std::string target, std::string frontend_scheme)
        : uri(std::move(target)), scheme(std::move(frontend_scheme)) {
        g_weak_ref_init(&view, shown_in);
    }
    ~LinkOpening() { g_weak_ref_clear(&view); }
    LinkOpening(const LinkOpening&) = delete;
    LinkOpening& operator=(const LinkOpening&) = delete;
};

// Nothing opened the address: the click must not end without a word. Said over the frontend, if
// the view still shows one.
void tell_nothing_opened(const LinkOpening& opening) {
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(const_cast<GWeakRef*>(&opening.view)));
    if (view == nullptr) return;
    const char* shown = webkit_web_view_get_uri(view);
    if (shown != nullptr && is_frontend_document(shown, opening.scheme)) {
        const std::string script = notice_script(NOTHING_OPENED_NOTICE + opening.uri);
        webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }
    g_object_unref(view);
}

void on_xdg_open_ended(GObject* process, GAsyncResult* result, gpointer data) {
    std::unique_ptr<LinkOpening> opening(static_cast<LinkOpening*>(data));
    // A failed status: it found nothing to open the address with, or what it started failed.
    if (!g_subprocess_wait_check_finish(G_SUBPROCESS(process), result, nullptr)) tell_nothing_opened(*opening);
    g_object_unref(process);
}

// GIO knows no browser for the address (a desktop without mimeapps.list defaults, or no desktop
// file naming the scheme): xdg-open still finds one through its own ways ($BROWSER, the
// desktop's own tool, x-www-browser). Its words on standard error are no output of ours.
void open_with_xdg_open(std::unique_ptr<LinkOpening> opening) {
    GSubprocess* process =
        g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                         nullptr, "xdg-open", opening->uri.c_str(), nullptr);
    if (process == nullptr) {
        tell_nothing_opened(*opening);
        return;
    }
    g_subprocess_wait_check_async(process, nullptr, &on_xdg_open_ended, opening.release());
}

void on_default_launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<LinkOpening> opening(static_cast<LinkOpening*>(data));
    if (g_app_info_launch_default_for_uri_finish(result, nullptr)) return;
    open_with_xdg_open(std::move(opening));
}

// Emitted for window.open and links into a new window. Opens nothing in any case (NULL): the
// window shows one page; an outside address from a click on the frontend goes to the browser.
GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    const std::string& scheme = *static_cast<const std::string*>(data);
    const char* target = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const char* shown = webkit_web_view_get_uri(view);
    if (target != nullptr && shown != nullptr &&
        opens_in_browser(webkit_navigation_action_is_user_gesture(action), shown, target, scheme)) {
        // Asynchronous, so a slow desktop never holds the window: GIO's default for the scheme
        // first, as the desktop's own programs open links, then xdg-open.
        g_app_info_launch_default_for_uri_async(target, nullptr, nullptr, &on_default_launched,
                                                new LinkOpening(view, target, scheme));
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
