// The window backend over GTK 3 and WebKitGTK (the 4.1 API, libsoup 3), built as a module of its
// own: linking WebKitGTK into the program costs every run about a tenth of a second of library
// loading, --print-url included, so the program loads it only when it opens the window.
//
// Implemented features:
//  [X] The window, the loop, the frontend scheme (native form, the HTTP form mapped to it).
//  [X] The frontend page's scripts and its channel (a script world of its own, scripts.cpp).
//  [X] Downloads through the desktop's save dialog (downloads.cpp).
//  [X] Web process recovery: a dead web process is replaced and the frontend reloaded.
//  [X] WebKit compatibility script for the frontend's own pages (webkit_compat.js), and the
//      page's console on standard error on request (web_console.js).
//  [X] An idle window sleeps: the caret stops blinking (caret_blink.cpp).
//  [X] A click or a key hides the page's tooltip, as in Chrome (tooltips.cpp).
//  [X] The frontend build's browser-check alert is dropped on its own pages and the page the program
//      loaded (script_dialogs.cpp).
//  [X] An outside link the user clicks opens in the desktop's browser (external_links.cpp).
//  [X] The frontend's copy actions reach the desktop's clipboard (window/page/clipboard_page.js).
//  [X] A local file dropped on the frontend reaches it as a File (drops.cpp).
//  [X] The top level shows only the frontend and the program's own loads: a dropped file or
//      text replaces nothing (window/page/navigation_rules.hpp).
//  [X] Chrome's zoom keys, the factor kept across starts (zoom.cpp).
//  [X] The frontend's requests outside the machine are refused in the view (outside_requests.cpp).
// Missing features or issues:
//  [ ] The page's window.close() empties the window; nothing brings the view back.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/timing.hpp"
#include "window/gtk/caret_blink.hpp"
#include "window/gtk/downloads.hpp"
#include "window/gtk/drops.hpp"
#include "window/gtk/language_tag.hpp"
#include "window/gtk/load_marks.hpp"
#include "window/gtk/outside_requests.hpp"
#include "window/gtk/reply_stream.hpp"
#include "window/gtk/scripts.hpp"
#include "window/gtk/web_context.hpp"
#include "window/gtk/external_links.hpp"
#include "window/gtk/script_dialogs.hpp"
#include "window/gtk/tooltips.hpp"
#include "window/gtk/web_process_recovery.hpp"
#include "window/gtk/webkit_compat.hpp"
#include "window/gtk/zoom.hpp"
#include "window/page/navigation_rules.hpp"
#include "window/page/scheme_routing.hpp"
#include "window/window_backend.hpp"

namespace brimly {

namespace {

constexpr char PROGRAM_NAME[] = "brimly_inspector";
constexpr int CLIENT_WIDTH = 800;
constexpr int CLIENT_HEIGHT = 600;
constexpr guint RELOAD_DELAY_MS = 1000;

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

        observer_ = config.observer;
        // Made while the context and the view are: a later start only loads it.
        outside_requests_.start(scheme_);
        WebKitWebContext* context = prepare_context();
        web_view_ = create_view(context, scheme_, config.frontend_scripts);
        // No load before the list is in place: the page's first outside request is refused too.
        outside_requests_.add_to(web_view_, [this](const std::string* cannot_hold) {
            if (cannot_hold != nullptr) refusal_page_ = outside_rule_failure_page(*cannot_hold);
            requests_filtered_ = true;
            if (std::exchange(load_waiting_, false)) show_current();
        });
        if (observer_ != nullptr) channel_.connect(web_view_, scheme_, observer_);
        connect_view_signals(web_view_);

        mark_load_stages(web_view_);
        GtkWidget* view = GTK_WIDGET(web_view_);
        gtk_container_add(GTK_CONTAINER(window_), view);
        gtk_widget_show(view);
        gtk_widget_grab_focus(view);
        stop_caret_blink_when_idle(view);
        hide_tooltips_on_press(view);
        current_address_ = address;
        show_current();
        return {};
    }

    void load_address(std::string_view address) override {
        current_address_ = webkit_address(address);
        current_page_.reset();
        show_current();
    }

    void show_page(std::string_view html) override {
        current_page_ = std::string(html);
        show_current();
    }

    void put_on_clipboard(std::string_view text) override {
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text.data(), static_cast<gint>(text.size()));
    }

    void run_script(std::string_view script) override {
        if (web_view_ == nullptr || current_page_) return;
        webkit_web_view_evaluate_javascript(web_view_, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    [[nodiscard]] std::string page_transport() const override { return PageChannel::transport(); }

    std::move_only_function<void()> prepare_page_message(std::string message, std::shared_ptr<void> held) override {
        return [this, post = channel_.prepare(std::move(message), std::move(held))]() mutable {
            if (web_view_ != nullptr) post();
        };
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
        // The window goes first: a thread stuck in the kernel (a file read on a disk that does not
        // answer) can hold up the process's end, but never keep the window on screen.
        if (window_ != nullptr) gtk_widget_destroy(window_);
        gdk_display_flush(gdk_display_get_default());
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

    // WebKit serves the frontend scheme only under its own name, so a page's main-frame navigation
    // to the HTTP form is loaded in the native form instead. Only the response decision and the
    // load failure tell the main frame from a subframe; the navigation decision does not. Subframes
    // get WebKit's own handling.
    static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                     WebKitPolicyDecisionType type, gpointer data) {
        auto* self = static_cast<GtkWindowBackend*>(data);
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
        const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        // A dropped file's file:// address, and anything else the program did not load, stays
        // unshown; what WebKit downloads instead of showing replaces nothing and goes on.
        if (shown_in_place(response) && !self->keeps_top_level(uri)) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        // Something answered under the HTTP form: never show its answer, load the native form.
        const auto native = self->native_form(uri);
        if (!native) return FALSE;
        webkit_policy_decision_ignore(decision);
        webkit_web_view_load_uri(view, native->c_str());
        return TRUE;
    }

    // Emitted for the main frame only. The HTTP form usually fails to connect: load the native form.
    static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent, gchar* failing_uri, GError* error,
                                   gpointer data) {
        auto* self = static_cast<GtkWindowBackend*>(data);
        // A load we replaced (or ignored above) fails as cancelled or interrupted: not a failure.
        if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
            g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
            return FALSE;
        }
        // A refused load (dropped text's address that cannot be reached) shows no error page either.
        if (!self->keeps_top_level(failing_uri)) return TRUE;
        const auto native = self->native_form(failing_uri);
        if (!native) return FALSE;
        webkit_web_view_load_uri(view, native->c_str());
        return TRUE;
    }

    // Whether WebKit would show the response rather than download it: a type it shows, and no
    // attachment.
    static bool shown_in_place(WebKitResponsePolicyDecision* response) {
        if (!webkit_response_policy_decision_is_mime_type_supported(response)) return false;
        WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
        SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(answer);
        const char* disposition =
            headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
        return disposition == nullptr || g_ascii_strncasecmp(disposition, "attachment", 10) != 0;
    }

    [[nodiscard]] bool keeps_top_level(const char* uri) const {
        return uri != nullptr && keeps_top_level_load(uri, current_page_ ? "about:blank" : current_address_, scheme_);
    }

    // The native form of an address in the HTTP form of the frontend scheme; none for any other.
    [[nodiscard]] std::optional<std::string> native_form(const char* uri) const {
        if (uri == nullptr) return std::nullopt;
        return native_scheme_address(uri, scheme_);
    }

    // The web content process ended without being asked to. Without this the last frame stays on
    // screen and nothing answers.
    static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
        auto* self = static_cast<GtkWindowBackend*>(data);
        switch (self->recovery_.on_process_ended(WebProcessRecovery::Clock::now())) {
            case RecoveryAction::reload:
                // Not at once: a process started from inside this signal can fail at its start,
                // and WebKit then aborts the program ("readPIDFromPeer"). A second later it starts.
                g_timeout_add(RELOAD_DELAY_MS, &GtkWindowBackend::reload_after_process_end, self);
                break;
            case RecoveryAction::give_up:
                self->show_page(web_process_failure_page());
                break;
            case RecoveryAction::none:
                break;
        }
    }

    static gboolean reload_after_process_end(gpointer data) {
        auto* self = static_cast<GtkWindowBackend*>(data);
        // Whatever was shown comes back: the frontend, or a page of the program's own.
        self->show_current();
        return G_SOURCE_REMOVE;
    }

    // The page's window.close(): the web view goes, the window stays until its close request.
    static void on_page_close(WebKitWebView* view, gpointer data) {
        static_cast<GtkWindowBackend*>(data)->web_view_ = nullptr;
        gtk_widget_destroy(GTK_WIDGET(view));
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* self = static_cast<GtkWindowBackend*>(data);
        if (event == WEBKIT_LOAD_COMMITTED && self->observer_ != nullptr) self->observer_->document_committed();
    }

    // The page of the program's own if one is shown, else current_address_. The page may have
    // closed its web view; then there is nothing to load into.
    void show_current() {
        if (web_view_ == nullptr) return;
        if (!requests_filtered_) {
            load_waiting_ = true;
            return;
        }
        // Without the rule nothing is loaded but the page that says so.
        if (refusal_page_) {
            webkit_web_view_load_html(web_view_, refusal_page_->c_str(), nullptr);
            return;
        }
        outside_requests_.keep_reachable(current_page_ ? std::string_view() : std::string_view(current_address_));
        if (observer_ != nullptr) {
            observer_->page_loading(current_page_ ? std::nullopt : std::optional<std::string_view>(current_address_));
        }
        // A page of our own gets about:blank as its address: it can reach neither the frontend
        // scheme nor files.
        if (current_page_) webkit_web_view_load_html(web_view_, current_page_->c_str(), nullptr);
        else webkit_web_view_load_uri(web_view_, current_address_.c_str());
    }

    // The default context's website data is persistent, under the program's name (see
    // create_loop): the frontend's settings outlive a re-attach and the program itself. The
    // context carries the sandbox, the language and the frontend scheme with its downloads.
    WebKitWebContext* prepare_context() {
        WebKitWebContext* context = frontend_web_context();
        timing::mark("web context");
        mark_context_stages(context);
        webkit_web_context_set_sandbox_enabled(context, TRUE);
        const std::string language = language_tag_for_locale(
            messages_locale(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG")));
        const char* const languages[] = {language.c_str(), nullptr};
        webkit_web_context_set_preferred_languages(context, languages);

        webkit_web_context_register_uri_scheme(context, scheme_.c_str(), &GtkWindowBackend::on_scheme_request,
                                               this, nullptr);
        save_downloads_with_dialog(context, &window_);
        // Secure so that the frontend is a secure context; CORS-enabled for its module loads.
        // Never local: local schemes may not load the frontend's own modules.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
        return context;
    }

    // The view with its settings and website policies, owned by the widget tree once added.
    static WebKitWebView* create_view(WebKitWebContext* context, const std::string& scheme,
                                      const std::vector<std::string>& frontend_scripts) {
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_enable_javascript(settings, TRUE);
        // No back/forward cache: it would keep every frontend a re-attach replaced, whole, in the
        // one web process that lives through every restart, and the frontend never goes back.
        webkit_settings_set_enable_page_cache(settings, FALSE);
        webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
        // Measured idle with the frontend loaded under Xvfb: about a third of the processor time of
        // on-demand or always-on compositing, which falls back to software GL there.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        WebKitWebsitePolicies* policies =
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

        // The scripts that only the frontend's own pages get are added to this manager.
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        // WebKit's mends first: they must be in place before any of the frontend's modules.
        add_webkit_compat(content, scheme);
        for (const auto& script : frontend_scripts) {
            add_user_script(content, script.c_str(), ScriptFrames::frontend_top_frame, scheme);
        }
        forward_web_console_if_asked(content);

        GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings",
                                                  settings, "website-policies", policies, "user-content-manager",
                                                  content, nullptr));
        g_object_unref(settings);
        g_object_unref(policies);
        g_object_unref(content);
        return WEBKIT_WEB_VIEW(view);
    }

    // Navigation policy, load failures, the web process's death, the page's close, zoom.
    void connect_view_signals(WebKitWebView* view) {
        open_outside_links_in_browser(view, scheme_);
        take_file_drops(view, scheme_);
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkWindowBackend::on_decide_policy), this);
        g_signal_connect(view, "load-failed", G_CALLBACK(&GtkWindowBackend::on_load_failed), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkWindowBackend::on_web_process_terminated),
                         this);
        g_signal_connect(view, "close", G_CALLBACK(&GtkWindowBackend::on_page_close), this);
        g_signal_connect(view, "load-changed", G_CALLBACK(&GtkWindowBackend::on_load_changed), this);
        drop_browser_check_alert(view, scheme_, current_address_);
        zoom_with_keys(window_, view);
    }

    // WebKitGTK serves a custom scheme under its own name, so the HTTP form is mapped back.
    [[nodiscard]] std::string webkit_address(std::string_view address) const {
        return native_scheme_address(address, scheme_).value_or(std::string(address));
    }

    GtkWidget* window_ = nullptr;
    WebKitWebView* web_view_ = nullptr;
    // What the web view was last asked to load, in WebKit's form.
    std::string current_address_;
    // The page of the program's own shown in place of current_address_, if one is.
    std::optional<std::string> current_page_;
    std::string scheme_;
    SchemeHandler scheme_handler_ = nullptr;
    PageObserver* observer_ = nullptr;
    PageChannel channel_;
    OutsideRequestFilter outside_requests_;
    // Whether the list of refused requests is in the view's manager, and whether a load waits for it.
    bool requests_filtered_ = false;
    bool load_waiting_ = false;
    // Shown in place of every load when the rule cannot hold.
    std::optional<std::string> refusal_page_;
    WebProcessRecovery recovery_;
    EventHandler handler_ = nullptr;
    LoopControl control_;
    bool quitting_ = false;
};

}  // namespace

}  // namespace brimly

#ifndef BRIMLY_WINDOW_MODULE_ENTRY_SYMBOL
#error "the build names the module's entry point"
#endif

// The module's one entry point, looked up by module_loader.cpp.
extern "C" __attribute__((visibility("default"))) brimly::WindowBackend* BRIMLY_WINDOW_MODULE_ENTRY_SYMBOL() {
    return new brimly::GtkWindowBackend();
}
