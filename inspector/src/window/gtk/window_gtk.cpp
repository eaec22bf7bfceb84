// The window backend over GTK 3 and WebKitGTK (the 4.1 API, libsoup 3), built as a module of its
// own: linking WebKitGTK into the program costs every run about a tenth of a second of library
// loading, --print-url included, so the program loads it only when it opens the window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "common/timing.hpp"
#include "window/gtk/external_links.hpp"
#include "window/gtk/frontend_connection_gtk.hpp"
#include "window/gtk/local_files.hpp"
#include "window/gtk/language_tag.hpp"
#include "window/scheme_routing.hpp"
#include "window/gtk/script_dialogs.hpp"
#include "window/gtk/web_process_recovery.hpp"
#include "window/gtk/webkit_compat.hpp"
#include "window/gtk/webkit_tuning.hpp"
#include "window/window_backend.hpp"

namespace brimly {

namespace {

constexpr char PROGRAM_NAME[] = "brimly_inspector";
constexpr int CLIENT_WIDTH = 800;
constexpr int CLIENT_HEIGHT = 600;
constexpr guint RELOAD_DELAY_MS = 1000;
constexpr char SAVE_DIALOG_TITLE[] = "Save download";
constexpr char DOWNLOAD_ENDED_KEY[] = "brimly-download-ended";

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

// Where the save dialog opens: the user's download folder, or the home folder when none is set.
std::string download_folder() {
    const char* folder = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    return folder != nullptr && *folder != '\0' ? folder : g_get_home_dir();
}

// One download after the user chose where to save it. WebKit writes into a file of our own
// beside the chosen one, never into the chosen one: given an existing destination it fails and
// deletes that file, and a failed or cancelled download's file is removed as well. The bytes
// take the chosen name only once complete.
struct DownloadTransfer {
    std::string partial;
    std::string chosen;
    bool replace = false;  // the user confirmed replacing an existing file
    bool failed = false;
};

// A new empty file beside `chosen`, with the permissions a new file of the user gets.
std::optional<std::string> create_partial_file(const std::string& chosen) {
    gchar* folder = g_path_get_dirname(chosen.c_str());
    gchar* name = g_path_get_basename(chosen.c_str());
    std::string pattern = std::string(folder) + "/." + name + ".XXXXXX.part";
    g_free(folder);
    g_free(name);
    const int fd = mkstemps(pattern.data(), 5);
    if (fd < 0) return std::nullopt;
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    return pattern;
}

// The complete bytes under the chosen name. A file that appeared there meanwhile is never
// replaced without the user's word; the bytes then stay in the partial file.
void place_download(const DownloadTransfer& transfer) {
    if (transfer.replace) {
        std::rename(transfer.partial.c_str(), transfer.chosen.c_str());
    } else {
        renameat2(AT_FDCWD, transfer.partial.c_str(), AT_FDCWD, transfer.chosen.c_str(), RENAME_NOREPLACE);
    }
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

        WebKitWebContext* context = prepare_context();
        web_view_ = create_view(context, scheme_);
        enable_local_files(web_view_, scheme_);
        connect_view_signals(web_view_);

        mark_load_stages(web_view_);
        GtkWidget* view = GTK_WIDGET(web_view_);
        gtk_container_add(GTK_CONTAINER(window_), view);
        gtk_widget_show(view);
        gtk_widget_grab_focus(view);
        stop_caret_blink_when_idle(view);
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

    void end_frontend_connection() override {
        if (web_view_ != nullptr && !current_page_) brimly::end_frontend_connection(web_view_);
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
        const auto native = self->native_form(failing_uri);
        if (!native) return FALSE;
        webkit_web_view_load_uri(view, native->c_str());
        return TRUE;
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

    // Every download asks where to save it; a dialog that is cancelled cancels the download.
    static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
        g_signal_connect(download, "decide-destination", G_CALLBACK(&GtkWindowBackend::on_decide_destination), data);
    }

    static gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
        auto* self = static_cast<GtkWindowBackend*>(data);
        // A download can fail while the dialog is open; then no file is made for it.
        g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload* ended, gpointer) {
                             g_object_set_data(G_OBJECT(ended), DOWNLOAD_ENDED_KEY, GINT_TO_POINTER(1));
                         }),
                         nullptr);
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
            SAVE_DIALOG_TITLE, self->window_ != nullptr ? GTK_WINDOW(self->window_) : nullptr,
            GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        gtk_file_chooser_set_local_only(chooser, TRUE);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
        gtk_file_chooser_set_current_folder(chooser, download_folder().c_str());
        gchar* name = g_path_get_basename(suggested_name != nullptr && *suggested_name != '\0' ? suggested_name
                                                                                                : "download");
        gtk_file_chooser_set_current_name(chooser, name);
        g_free(name);
        // The download waits for its destination until the dialog answers (WebKit 2.40 and later).
        g_signal_connect(dialog, "response", G_CALLBACK(&GtkWindowBackend::on_save_response),
                         g_object_ref(download));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
        return TRUE;
    }

    static void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
        auto* download = static_cast<WebKitDownload*>(data);
        std::optional<DownloadTransfer> transfer;
        const bool ended = g_object_get_data(G_OBJECT(download), DOWNLOAD_ENDED_KEY) != nullptr;
        if (response == GTK_RESPONSE_ACCEPT && !ended) {
            gchar* chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
            if (chosen != nullptr) {
                // The dialog has asked before accepting a name that exists.
                const bool replace = g_file_test(chosen, G_FILE_TEST_EXISTS);
                if (auto partial = create_partial_file(chosen)) transfer = DownloadTransfer{*partial, chosen, replace};
                g_free(chosen);
            }
        }
        if (transfer) {
            auto* owned = new DownloadTransfer(std::move(*transfer));
            g_signal_connect(download, "failed", G_CALLBACK(&GtkWindowBackend::on_download_failed), owned);
            g_signal_connect_data(download, "finished", G_CALLBACK(&GtkWindowBackend::on_download_finished), owned,
                                  [](gpointer p, GClosure*) { delete static_cast<DownloadTransfer*>(p); },
                                  GConnectFlags{});
            // Our own file, which WebKit may therefore write over.
            webkit_download_set_allow_overwrite(download, TRUE);
            webkit_download_set_destination(download, owned->partial.c_str());
        } else {
            webkit_download_cancel(download);
        }
        g_object_unref(download);
        g_object_unref(dialog);
    }

    static void on_download_failed(WebKitDownload*, GError*, gpointer data) {
        static_cast<DownloadTransfer*>(data)->failed = true;
    }

    // Also emitted after a failure; only a download that did not fail takes the chosen name.
    static void on_download_finished(WebKitDownload*, gpointer data) {
        const auto* transfer = static_cast<DownloadTransfer*>(data);
        if (transfer->failed) {
            unlink(transfer->partial.c_str());
        } else {
            place_download(*transfer);
        }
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

    // The page of the program's own if one is shown, else current_address_. The page may have
    // closed its web view; then there is nothing to load into.
    void show_current() {
        if (web_view_ == nullptr) return;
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
        g_signal_connect(context, "download-started", G_CALLBACK(&GtkWindowBackend::on_download_started), this);
        // Secure so that the frontend is a secure context; CORS-enabled for its module loads.
        // Never local: local schemes may not load the frontend's own modules.
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, scheme_.c_str());
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme_.c_str());
        return context;
    }

    // The view with its settings and website policies, owned by the widget tree once added.
    static WebKitWebView* create_view(WebKitWebContext* context, const std::string& scheme) {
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
        add_webkit_compat(content, scheme);
        add_frontend_connection_script(content);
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
        g_signal_connect(view, "decide-policy", G_CALLBACK(&GtkWindowBackend::on_decide_policy), this);
        g_signal_connect(view, "load-failed", G_CALLBACK(&GtkWindowBackend::on_load_failed), this);
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(&GtkWindowBackend::on_web_process_terminated),
                         this);
        g_signal_connect(view, "close", G_CALLBACK(&GtkWindowBackend::on_page_close), this);
        g_signal_connect(view, "notify::zoom-level", G_CALLBACK(&GtkWindowBackend::on_zoom_changed), nullptr);
        drop_browser_check_alert(view, scheme_);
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
