// The window backend over GTK 3 and WebKitGTK (the 4.1 API, libsoup 3), built as a module of its
// own: linking WebKitGTK into the program costs every run about a tenth of a second of library
// loading, --print-url included, so the program loads it only when it opens the window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/timing.hpp"
#include "window/language_tag.hpp"
#include "window/scheme_routing.hpp"
#include "window/webkit_tuning.hpp"
#include "window/window_backend.hpp"

namespace brimly {

namespace {

constexpr char PROGRAM_NAME[] = "brimly_inspector";
constexpr int CLIENT_WIDTH = 800;
constexpr int CLIENT_HEIGHT = 600;

// Without a display gtk_init_check() only says no; name what it could not open.
std::string no_display_message() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    const bool has_wayland = wayland != nullptr && *wayland != '\0';
    const bool has_x11 = x11 != nullptr && *x11 != '\0';
    if (!has_wayland && !has_x11) return "cannot open a display: neither WAYLAND_DISPLAY nor DISPLAY is set";
    std::string message = "cannot open display ";
    if (has_wayland) {
        message.append("\"").append(wayland).append("\" (WAYLAND_DISPLAY)");
        if (has_x11) message.append(" or ");
    }
    if (has_x11) message.append("\"").append(x11).append("\" (DISPLAY)");
    return message;
}

// Hands the reply to WebKit without copying the body: the bytes are static data of the program.
void finish_scheme_request(WebKitURISchemeRequest* request, const AssetReply& reply) {
    GBytes* bytes = g_bytes_new_static(reply.body.data(), reply.body.size());
    GInputStream* stream = reply_stream(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(reply.body.size()));
    g_object_unref(stream);

    webkit_uri_scheme_response_set_status(response, reply.status, nullptr);
    // The content types are short static texts; a NUL-terminated copy on the stack suffices.
    char content_type[128] = {};
    reply.content_type.copy(content_type, std::min(reply.content_type.size(), sizeof content_type - 1));
    webkit_uri_scheme_response_set_content_type(response, content_type);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", content_type);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers

    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

class GtkWindowBackend final : public WindowBackend {
public:
    void create_loop() override {
        // Names the default data and cache folders after the program.
        g_set_prgname(PROGRAM_NAME);
        prepare_webkit_environment();
    }

    Result<void> create_window(std::string_view title) override {
        if (!gtk_init_check(nullptr, nullptr)) return fail(no_display_message());
        timing::mark("gtk ready");

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        const std::string title_text(title);
        gtk_window_set_title(GTK_WINDOW(window_), title_text.c_str());
        gtk_widget_realize(window_);
        // The client area is meant in physical pixels; GTK sizes in scaled ones.
        const int scale = std::max(1, gtk_widget_get_scale_factor(window_));
        gtk_window_set_default_size(GTK_WINDOW(window_), CLIENT_WIDTH / scale, CLIENT_HEIGHT / scale);
        g_signal_connect(window_, "event", G_CALLBACK(&GtkWindowBackend::on_window_event), this);
        gtk_widget_show(window_);
        gtk_window_present(GTK_WINDOW(window_));
        return {};
    }

    Result<void> build_webview(const WebViewConfig& config) override {
        scheme_ = std::string(config.scheme);
        scheme_handler_ = config.scheme_handler;

        const std::string address = webkit_address(config.address);
        GError* error = nullptr;
        if (!g_uri_is_valid(address.c_str(), G_URI_FLAGS_NONE, &error)) {
            std::string message = "the web view cannot load the address \"" + config.address + "\": ";
            message.append(error->message);
            g_error_free(error);
            return fail(std::move(message));
        }

        WebKitWebContext* context = webkit_web_context_get_default();
        timing::mark("web context");
        mark_context_stages(context);
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        const std::string language = language_tag_for_locale(
            messages_locale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")));
        const char* const languages[] = {language.c_str(), nullptr};
        webkit_web_context_set_preferred_languages(context, languages);

        webkit_web_context_register_uri_scheme(context, scheme_.c_str(), &GtkWindowBackend::on_scheme_request,
                                               this, nullptr);
        // Secure so that the frontend is a secure context; CORS-enabled for its module loads.
        // Never local: local schemes may not load the frontend's own modules.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());

        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_enable_javascript(settings, TRUE);
        webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
        // Measured idle with the frontend loaded under Xvfb: about a third of the processor time of
        // on-demand or always-on compositing, which falls back to software GL there.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        WebKitWebsitePolicies* policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                                  settings, "website-policies", policies, nullptr));
        g_object_unref(settings);
        g_object_unref(policies);
        web_view_ = WEBKIT_WEB_VIEW(view);

        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkWindowBackend::on_decide_policy), this);
        g_signal_connect(view, "close", G_CALLBACK(&GtkWindowBackend::on_page_close), this);
        g_signal_connect(view, "notify::zoom-level", G_CALLBACK(&GtkWindowBackend::on_zoom_changed), nullptr);

        mark_load_stages(web_view_);
        gtk_container_add(GTK_CONTAINER(window_), view);
        gtk_widget_show(view);
        gtk_widget_grab_focus(view);
        stop_caret_blink_when_idle(view);
        current_address_ = address;
        webkit_web_view_load_uri(web_view_, address.c_str());
        return {};
    }

    void load_address(std::string_view address) override {
        current_address_ = webkit_address(address);
        // The page may have closed its web view; then there is nothing to load into.
        if (web_view_ != nullptr) webkit_web_view_load_uri(web_view_, current_address_.c_str());
    }

    void show_page(std::string_view html) override {
        if (web_view_ == nullptr) return;
        // about:blank as its address: the page can reach neither the frontend scheme nor files.
        const std::string text(html);
        webkit_web_view_load_html(web_view_, text.c_str(), nullptr);
    }

    void post_to_loop(std::move_only_function<void()> work) override {
        // g_idle_add is safe from any thread; the default context is the loop's.
        using Work = std::move_only_function<void()>;
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<Work*>(data))();
                return G_SOURCE_REMOVE;
            },
            new Work(std::move(work)), [](gpointer data) { delete static_cast<Work*>(data); });
    }

    void release_window() override {
        if (window_ != nullptr) gtk_widget_destroy(window_);
        window_ = nullptr;
        web_view_ = nullptr;
    }

    void release_loop() override {}

    [[noreturn]] void run_loop(EventHandler handler) override {
        handler_ = handler;
        gtk_main();
        // The loop also ends when something else quits it; that counts as a plain exit.
        handler_(WindowEvent::end_of_loop, control_);
        std::fflush(nullptr);
        // Leave from here: tearing down the web view's processes is the system's job.
        std::_Exit(control_.exit_code().value_or(0));
    }

private:
    void dispatch(WindowEvent event) {
        if (handler_ == nullptr) return;
        handler_(event, control_);
        if (control_.exit_requested() && !quitting_) {
            quitting_ = true;
            gtk_main_quit();
        }
    }

    static gboolean on_window_event(GtkWidget*, GdkEvent* event, gpointer self) {
        const bool close = gdk_event_get_event_type(event) == GDK_DELETE;
        static_cast<GtkWindowBackend*>(self)->dispatch(close ? WindowEvent::close_requested : WindowEvent::other);
        // A close request is answered by the loop's end, never by destroying the window.
        return close ? TRUE : FALSE;
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
        const auto* self = static_cast<GtkWindowBackend*>(data);
        const char* method = webkit_uri_scheme_request_get_http_method(request);
        const SchemeRequest scheme_request{method != nullptr ? method : "GET",
                                           webkit_uri_scheme_request_get_uri(request)};
        WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
        const std::string webview_id = view != nullptr ? std::to_string(webkit_web_view_get_page_id(view)) : "";
        self->scheme_handler_(webview_id, scheme_request,
                              [request](const AssetReply& reply) { finish_scheme_request(request, reply); });
    }

    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        const auto* self = static_cast<GtkWindowBackend*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri == nullptr) return FALSE;
        const auto native = native_scheme_address(uri, self->scheme_);
        if (!native) return FALSE;
        webkit_policy_decision_ignore(decision);
        webkit_web_view_load_uri(view, native->c_str());
        return TRUE;
    }

    // The page's window.close(): the web view goes, the window stays until its close request.
    static void on_page_close(WebKitWebView* view, gpointer data) {
        static_cast<GtkWindowBackend*>(data)->web_view_ = nullptr;
        gtk_widget_destroy(GTK_WIDGET(view));
    }

    // WebKitGTK has no switch for zoom, so any change is undone at once.
    static void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
        if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
    }

    // WebKitGTK serves a custom scheme under its own name, so the HTTP form is mapped back.
    [[nodiscard]] std::string webkit_address(std::string_view address) const {
        return native_scheme_address(address, scheme_).value_or(std::string(address));
    }

    GtkWidget* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    // What the web view was last asked to load, in WebKit's form.
    std::string current_address_;
    std::string scheme_;
    SchemeHandler scheme_handler_ = nullptr;
    EventHandler handler_ = nullptr;
    LoopControl control_;
    bool quitting_ = false;
};

}  // namespace

}  // namespace brimly

// The module's one entry point, looked up by window_module_posix.cpp.
extern "C" __attribute__((visibility("default"))) brimly::WindowBackend* brimly_create_window_backend() {
    return new brimly::GtkWindowBackend();
}
