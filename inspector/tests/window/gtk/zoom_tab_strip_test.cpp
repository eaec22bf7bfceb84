// The embedded frontend in a WebKitGTK view set up as the window's (the compatibility script, the
// window's zoom), under Xvfb: after a zoom change its tab strips measure their labels again, as
// they do under Chrome's zoom, and no label stays cut with room beside it.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "frontend/asset_responder.hpp"
#include "frontend/frontend_names.hpp"
#include "gtk_suite.hpp"
#include "window/gtk/reply_stream.hpp"
#include "window/gtk/script_dialogs.hpp"
#include "window/gtk/webkit_compat.hpp"
#include "window/gtk/zoom.hpp"

namespace brimly::test {
namespace {

// The page's width in CSS pixels on the first line, then every shown label of the frontend's tab
// strips, one a line, with " (cut)" after one that its tab cuts short (CSS text-overflow: the
// text is wider than its box by more than WebKit's layout unit; scrollWidth rounds).
constexpr char TAB_LABELS_SCRIPT[] = R"JS((() => {
  const labels = [String(window.innerWidth)];
  const walk = (root) => {
    for (const element of root.querySelectorAll('*')) {
      if (element.classList.contains('tabbed-pane-header-tab-title') && element.getClientRects().length > 0) {
        const text = document.createRange();
        text.selectNodeContents(element);
        const [needed, given] = [text.getBoundingClientRect().width, element.getBoundingClientRect().width];
        labels.push(element.textContent + (needed > given + 1 / 64 ? ' (cut) ' + needed + ' > ' + given : ''));
      }
      if (element.shadowRoot) walk(element.shadowRoot);
    }
  };
  walk(document);
  return labels.join('\n');
})())JS";

void serve_frontend(WebKitURISchemeRequest* request, gpointer) {
    finish_scheme_request(request, reply_for_uri(webkit_uri_scheme_request_get_uri(request)));
}

class ZoomTabStrip : public GtkWebKitSuite {
protected:
    void SetUp() override {
        GtkWebKitSuite::SetUp();
        // The zoom file's folder is named after the program.
        g_set_prgname("brimly_zoom_test");
        // As the program sets for itself before WebKit starts.
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
        context_ = webkit_web_context_new_ephemeral();
        // The frontend's start needs a language (the window gives the locale's).
        const char* const languages[] = {"en-US", nullptr};
        webkit_web_context_set_preferred_languages(context_, languages);
        webkit_web_context_register_uri_scheme(context_, FRONTEND_SCHEME, &serve_frontend, nullptr, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
        webkit_security_manager_register_uri_scheme_as_secure(security, FRONTEND_SCHEME);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, FRONTEND_SCHEME);
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        add_webkit_compat(content, FRONTEND_SCHEME);
        // Drawn as the window draws (see window_gtk.cpp): without it the page's frames under Xvfb
        // come seldom, and the frontend lays out its tabs in one.
        WebKitSettings* settings = webkit_settings_new();
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "settings", settings,
                                             "user-content-manager", content, nullptr));
        g_object_unref(settings);
        g_object_unref(content);
        // Mapped on the display as the window is: an offscreen window's page gets no animation
        // frames, and the frontend lays out its tabs in one.
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_default_size(GTK_WINDOW(window_), 800, 600);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        gtk_widget_show_all(window_);
        zoom_with_keys(window_, view_);
        // The page is the frontend's own; the program loaded nothing else.
        static const std::string no_program_address;
        drop_browser_check_alert(view_, FRONTEND_SCHEME, no_program_address);
    }

    void TearDown() override {
        if (window_ != nullptr) gtk_widget_destroy(window_);
        if (context_ != nullptr) g_object_unref(context_);
    }

    // The page's labels (TAB_LABELS_SCRIPT), or none when it does not answer.
    std::optional<std::string> labels() {
        struct Answer {
            bool done = false;
            std::optional<std::string> text;
        } answer;
        webkit_web_view_evaluate_javascript(
            view_, TAB_LABELS_SCRIPT, -1, nullptr, nullptr, nullptr,
            +[](GObject* view, GAsyncResult* result, gpointer data) {
                auto& answer = *static_cast<Answer*>(data);
                answer.done = true;
                JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
                if (value == nullptr) return;
                gchar* text = jsc_value_to_string(value);
                answer.text = text;
                g_free(text);
                g_object_unref(value);
            },
            &answer);
        while (!answer.done) g_main_context_iteration(nullptr, TRUE);
        return answer.text;
    }

    // Runs the loop until the labels satisfy `wanted`; the last ones read in `last`.
    template <class Wanted>
    bool labels_come_to(Wanted wanted, std::string& last, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto read = labels()) {
                last = *read;
                if (wanted(last)) return true;
            }
            const auto pause = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            while (std::chrono::steady_clock::now() < pause) g_main_context_iteration(nullptr, FALSE);
        }
        return false;
    }

    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
};

bool none_cut(const std::string& labels) {
    return labels.find("Console") != std::string::npos && labels.find("(cut)") == std::string::npos;
}

// The page's width in CSS pixels at `zoom` in an 800 pixels wide view.
std::string width_at(double zoom) { return std::to_string(static_cast<int>(800 / zoom)) + "\n"; }

// Opened at a saved 110 % and set back to 100 % (Ctrl+0), and other steps: once the page has laid
// out at the new zoom, every label shows whole. Before, the strip kept the widths measured at
// the old zoom, and labels stayed cut until a reload.
TEST_F(ZoomTabStrip, LabelsAreMeasuredAgainAfterAZoomChange) {
    for (const auto& [from, to] : {std::pair{1.1, 1.0}, std::pair{1.0, 1.1}, std::pair{1.25, 0.9}}) {
        webkit_web_view_set_zoom_level(view_, from);
        webkit_web_view_load_uri(view_, "devtools://localhost/js_app.html");
        std::string last;
        ASSERT_TRUE(labels_come_to([&](const std::string& l) { return l.starts_with(width_at(from)) && none_cut(l); },
                                   last))
            << from << ": " << last;
        webkit_web_view_set_zoom_level(view_, to);
        ASSERT_TRUE(labels_come_to([&](const std::string& l) { return l.starts_with(width_at(to)); }, last))
            << from << " -> " << to << ": " << last;
        // A second for the strip to lay out at the new zoom; a cut label then stays cut.
        const auto settled = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < settled) g_main_context_iteration(nullptr, FALSE);
        ASSERT_TRUE(labels_come_to([](const std::string& l) { return l.find("Console") != std::string::npos; }, last))
            << from << " -> " << to << ": " << last;
        EXPECT_TRUE(none_cut(last)) << from << " -> " << to << ":\n" << last;
    }
}

}  // namespace
}  // namespace brimly::test
