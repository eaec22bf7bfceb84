// The browser check's alert: which dialogs are dropped, and in a real WebKitGTK view under Xvfb
// that the frontend's own page and the page the program loaded lose exactly that alert while
// every other dialog goes on to be shown.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "gtk_suite.hpp"
#include "live_session.hpp"
#include "window/gtk/script_dialogs.hpp"

namespace brimly::test {
namespace {

const std::string CHECK(BROWSER_CHECK_ALERT);

struct DialogCase {
    bool is_alert;
    std::string message;
    const char* view_uri;
    bool dropped;
    // What the program asked the view to load.
    const char* program_address = "devtools://localhost/js_app.html?ws=127.0.0.1:9229/x";
};

constexpr char OVERRIDE_PAGE[] = "http://localhost:8000/inspector.html?ws=127.0.0.1:9229/x";

TEST(ScriptDialogs, OnlyTheBrowserCheckAlertOnTheFrontendsOwnPagesAndTheProgramsPageIsDropped) {
    const std::vector<DialogCase> cases = {
        {true, CHECK, "devtools://localhost/js_app.html?ws=127.0.0.1:9229/x", true},
        {true, CHECK, "devtools://devtools/bundled/node_app.html", true},
        // Any other text, however close, shows.
        {true, CHECK + " ", "devtools://localhost/js_app.html", false},
        {true, CHECK.substr(0, CHECK.size() - 1), "devtools://localhost/js_app.html", false},
        {true, "DevTools is only supported in Chrome, Edge and other Blink-based browsers.",
         "devtools://localhost/js_app.html", false},
        {true, "", "devtools://localhost/js_app.html", false},
        // So does a confirm or prompt with that text.
        {false, CHECK, "devtools://localhost/js_app.html", false},
        // And the alert on every page that is not the frontend's own.
        {true, CHECK, "https://example.com/js_app.html", false},
        {true, CHECK, "http://devtools.localhost/js_app.html", false},
        {true, CHECK, "devtoolsx://localhost/js_app.html", false},
        {true, CHECK, "devtools:/localhost", false},
        {true, CHECK, "devtools://", false},
        {true, CHECK, "about:blank", false},
        {true, CHECK, "", false},
        // The page the program loaded for BRIMLY_INSPECTOR_FRONTEND, also after a move within it.
        {true, CHECK, OVERRIDE_PAGE, true, OVERRIDE_PAGE},
        {true, CHECK, "http://localhost:8000/inspector.html?ws=127.0.0.1:9229/x#sources", true, OVERRIDE_PAGE},
        // There only that exact alert, and on no other document.
        {true, CHECK + ".", OVERRIDE_PAGE, false, OVERRIDE_PAGE},
        {false, CHECK, OVERRIDE_PAGE, false, OVERRIDE_PAGE},
        {true, CHECK, "http://localhost:8000/inspector.html", false, OVERRIDE_PAGE},
        {true, CHECK, "http://localhost:8000/inspector.html?ws=127.0.0.1:9229/y", false, OVERRIDE_PAGE},
        {true, CHECK, "", false, ""},
    };
    for (const DialogCase& c : cases) {
        EXPECT_EQ(is_browser_check_alert(c.is_alert, c.message, c.view_uri, "devtools", c.program_address), c.dropped)
            << c.is_alert << " " << testing::PrintToString(c.message) << " at " << c.view_uri << " loaded "
            << c.program_address;
    }
    EXPECT_FALSE(is_browser_check_alert(true, CHECK, "devtools://localhost/", "", ""));
}

// The frontend's shell opens with the check; then the dialogs a page may still raise.
constexpr char PAGE[] = R"HTML(<!doctype html><script>
const message = "DevTools is only supported in Chrome, Edge and other Blink-based browsers.\n\nOpen this page in a compatible browser to continue.";
navigator.userAgent.includes("Chrome") || alert(message);
alert(message + ".");
const confirmed = confirm(message);
alert("The file changed on disk");
window.webkit.messageHandlers.report.postMessage("confirmed " + confirmed);
</script>)HTML";

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(PAGE, sizeof PAGE - 1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, sizeof PAGE - 1, "text/html");
    g_object_unref(stream);
}

struct Seen {
    std::vector<std::string> dialogs;  // what reached the handlers after the program's, in order
    std::optional<std::string> report;
};

// Stands in for WebKit's own dialog (which would wait for a click): records and answers.
gboolean record_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    const bool confirm = webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM;
    if (confirm) webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    static_cast<Seen*>(data)->dialogs.push_back(std::string(confirm ? "confirm " : "alert ") +
                                                webkit_script_dialog_get_message(dialog));
    return TRUE;
}

class ScriptDialogsLive : public GtkWebKitSuite {
protected:

    // The page loaded from `address` in a view whose dialogs go through the program's handler, with
    // `program_address` as what the program asked the view to load.
    static Seen dialogs_from(const std::string& address, const std::string& program_address) {
        WebKitWebContext* context = webkit_web_context_new_ephemeral();
        for (const char* scheme : {"devtools", "elsewhere"}) {
            webkit_web_context_register_uri_scheme(context, scheme, &serve_page, nullptr, nullptr);
        }
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        Seen seen;
        g_signal_connect(content, "script-message-received::report",
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                             gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                             static_cast<Seen*>(data)->report = text;
                             g_free(text);
                         }),
                         &seen);
        webkit_user_content_manager_register_script_message_handler(content, "report");
        GtkWidget* view = GTK_WIDGET(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        drop_browser_check_alert(WEBKIT_WEB_VIEW(view), "devtools", program_address);
        g_signal_connect(view, "script-dialog", G_CALLBACK(&record_dialog), &seen);
        GtkWidget* window = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show_all(window);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!seen.report && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
        gtk_widget_destroy(window);
        g_object_unref(content);
        g_object_unref(context);
        return seen;
    }

};

TEST_F(ScriptDialogsLive, TheFrontendsAndTheProgramsPagesLoseOnlyTheBrowserCheckAndAnotherPageKeepsIt) {
    const std::vector<std::string> without_check = {"alert " + CHECK + ".", "confirm " + CHECK,
                                                    "alert The file changed on disk"};
    const std::string own_page = "devtools://localhost/js_app.html?ws=127.0.0.1:9229/x";
    const Seen own = dialogs_from(own_page, own_page);
    ASSERT_TRUE(own.report) << "the page never reported";
    EXPECT_EQ(*own.report, "confirmed true");
    EXPECT_EQ(own.dialogs, without_check);

    // The frontend served elsewhere at the user's request (BRIMLY_INSPECTOR_FRONTEND).
    const std::string override_page = "elsewhere://localhost/inspector.html?ws=127.0.0.1:9229/x";
    const Seen chosen = dialogs_from(override_page, override_page);
    ASSERT_TRUE(chosen.report) << "the page never reported";
    EXPECT_EQ(chosen.dialogs, without_check);

    const Seen other = dialogs_from("elsewhere://localhost/js_app.html", override_page);
    ASSERT_TRUE(other.report) << "the page never reported";
    EXPECT_EQ(other.dialogs, (std::vector<std::string>{"alert " + CHECK, "alert " + CHECK + ".", "confirm " + CHECK,
                                                       "alert The file changed on disk"}));
}

}  // namespace
}  // namespace brimly::test
