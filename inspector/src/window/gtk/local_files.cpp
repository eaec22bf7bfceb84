#include "window/gtk/local_files.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include <embedded/local_files.hpp>

#include "window/local_file_reader.hpp"

namespace brimly {

namespace {

// Only the script of the same name runs in this world; no page script can.
constexpr char WORLD_NAME[] = "brimly-local-files";
constexpr char HANDLER_NAME[] = "brimlyLocalFiles";
constexpr char ANSWER_CALL[] = "brimlyLocalFileAnswer(id, ok, text);";

struct Channel {
    WebKitWebView* view;
    std::string frontend_prefix;  // "devtools://"
};

struct ReadJob {
    WebKitWebView* view;  // a reference of its own: the page may close the view meanwhile
    std::int64_t id;
    std::string address;
    Result<std::string> bytes = fail("not read");
};

// "<id> <address>", as the script sends it.
std::optional<std::pair<std::int64_t, std::string>> parse_request(std::string_view message) {
    const std::size_t space = message.find(' ');
    if (space == 0 || space == std::string_view::npos || space > 15) return std::nullopt;
    std::int64_t id = 0;
    for (const char c : message.substr(0, space)) {
        if (c < '0' || c > '9') return std::nullopt;
        id = id * 10 + (c - '0');
    }
    return std::pair{id, std::string(message.substr(space + 1))};
}

void read_in_thread(GTask*, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<ReadJob*>(data);
    job->bytes = read_local_file_address(job->address);
}

// The answer goes into the bridge's own world of the page shown now. Should that be another page
// by then, the world is a fresh one without the bridge, and the call finds nothing to call.
void on_read_done(GObject*, GAsyncResult* result, gpointer) {
    const auto* job = static_cast<const ReadJob*>(g_task_get_task_data(G_TASK(result)));
    const std::string text = job->bytes ? encode_base64(*job->bytes) : job->bytes.error().render();
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "id", "x", static_cast<gint64>(job->id));
    // Booleans do not pass as arguments; a number does.
    g_variant_dict_insert(&arguments, "ok", "x", static_cast<gint64>(job->bytes.has_value() ? 1 : 0));
    g_variant_dict_insert_value(&arguments, "text", g_variant_new_take_string(g_strdup(text.c_str())));
    webkit_web_view_call_async_javascript_function(job->view, ANSWER_CALL, -1, g_variant_dict_end(&arguments),
                                                   WORLD_NAME, nullptr, nullptr, nullptr, nullptr);
}

void free_job(gpointer data) {
    auto* job = static_cast<ReadJob*>(data);
    g_object_unref(job->view);
    delete job;
}

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const auto* channel = static_cast<const Channel*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    // The world keeps every other page away already; the page shown now must be the frontend too.
    const char* shown = webkit_web_view_get_uri(channel->view);
    if (shown == nullptr || !std::string_view(shown).starts_with(channel->frontend_prefix) ||
        !jsc_value_is_string(value)) {
        return;
    }
    gchar* message = jsc_value_to_string(value);
    auto request = parse_request(message);
    g_free(message);
    if (!request) return;
    auto* job = new ReadJob{WEBKIT_WEB_VIEW(g_object_ref(channel->view)), request->first, std::move(request->second)};
    // A file on a slow disk must not stop the window.
    GTask* task = g_task_new(nullptr, nullptr, &on_read_done, nullptr);
    g_task_set_task_data(task, job, &free_job);
    g_task_run_in_thread(task, &read_in_thread);
    g_object_unref(task);
}

}  // namespace

void enable_local_files(WebKitWebView* view, std::string_view scheme) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    auto* channel = new Channel{view, std::string(scheme) + "://"};
    // Lives as long as the view's manager, which the program never lets go.
    g_signal_connect_data(manager, (std::string("script-message-received::") + HANDLER_NAME).c_str(),
                          G_CALLBACK(&on_message), channel,
                          [](gpointer p, GClosure*) { delete static_cast<Channel*>(p); }, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_in_world(manager, HANDLER_NAME, WORLD_NAME);

    // The frontend's own pages, top frame only: no outside page, no subframe gets either script.
    const std::string pattern = std::string(scheme) + "://*/*";
    const char* const allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* in_page = webkit_user_script_new(LOCAL_FILES_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    WebKitUserScript* in_world = webkit_user_script_new_for_world(
        LOCAL_FILES_SCRIPT, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, WORLD_NAME,
        allow, nullptr);
    webkit_user_content_manager_add_script(manager, in_page);
    webkit_user_content_manager_add_script(manager, in_world);
    webkit_user_script_unref(in_page);
    webkit_user_script_unref(in_world);
}

}  // namespace brimly
