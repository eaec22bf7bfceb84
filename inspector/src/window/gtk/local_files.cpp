#include "window/gtk/local_files.hpp"

#include <string>

#include <embedded/local_files.hpp>

#include "window/local_file_reader.hpp"

namespace brimly {

namespace {

// Only the script of the same name runs in this world; no page script can.
constexpr char WORLD_NAME[] = "brimly-local-files";
constexpr char HANDLER_NAME[] = "brimlyLocalFiles";

struct ReadJob {
    std::string address;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    Result<std::string> bytes = fail("not read");
};

void read_in_thread(GTask*, gpointer, gpointer data, GCancellable*) {
    auto* job = static_cast<ReadJob*>(data);
    job->bytes = read_local_file_address(job->address);
}

void on_read_done(GObject*, GAsyncResult* result, gpointer) {
    auto* job = static_cast<ReadJob*>(g_task_get_task_data(G_TASK(result)));
    if (job->bytes) {
        JSCValue* value = jsc_value_new_string(job->context, encode_base64(*job->bytes).c_str());
        webkit_script_message_reply_return_value(job->reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(job->reply, job->bytes.error().render().c_str());
    }
}

void free_job(gpointer data) {
    auto* job = static_cast<ReadJob*>(data);
    webkit_script_message_reply_unref(job->reply);
    g_object_unref(job->context);
    delete job;
}

struct Channel {
    WebKitWebView* view;
    std::string frontend_prefix;  // "devtools://"
};

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    const auto* channel = static_cast<const Channel*>(data);
    // The world keeps every other page away already; the page shown now must be the frontend too.
    const char* shown = webkit_web_view_get_uri(channel->view);
    if (shown == nullptr || !std::string_view(shown).starts_with(channel->frontend_prefix) ||
        !jsc_value_is_string(value)) {
        webkit_script_message_reply_return_error_message(reply, "not the frontend's page");
        return TRUE;
    }
    gchar* address = jsc_value_to_string(value);
    auto* job = new ReadJob{address, webkit_script_message_reply_ref(reply),
                            JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    g_free(address);
    // A file on a slow disk must not stop the window.
    GTask* task = g_task_new(nullptr, nullptr, &on_read_done, nullptr);
    g_task_set_task_data(task, job, &free_job);
    g_task_run_in_thread(task, &read_in_thread);
    g_object_unref(task);
    return TRUE;
}

}  // namespace

void enable_local_files(WebKitWebView* view, std::string_view scheme) {
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    auto* channel = new Channel{view, std::string(scheme) + "://"};
    // Lives as long as the view's manager, which the program never lets go.
    g_signal_connect_data(manager, (std::string("script-message-with-reply-received::") + HANDLER_NAME).c_str(),
                          G_CALLBACK(&on_message), channel,
                          [](gpointer p, GClosure*) { delete static_cast<Channel*>(p); }, GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, HANDLER_NAME, WORLD_NAME);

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
