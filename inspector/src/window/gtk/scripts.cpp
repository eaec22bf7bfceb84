#include "window/gtk/scripts.hpp"

#include <utility>

#include <embedded/page_channel_world.hpp>

namespace brimly {

namespace {

// Only the channel's own script runs in this world; no page script can.
constexpr char WORLD_NAME[] = "brimly-page-channel";
constexpr char HANDLER_NAME[] = "brimlyPage";
constexpr char DELIVER_CALL[] = "brimlyPageDeliver(text);";

void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    const auto* channel = static_cast<const std::pair<WebKitWebView*, PageObserver*>*>(data);
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    const char* shown = webkit_web_view_get_uri(channel->first);
    if (shown == nullptr || !jsc_value_is_string(value)) return;
    gchar* message = jsc_value_to_string(value);
    channel->second->page_message(shown, message);
    g_free(message);
}

}  // namespace

void add_user_script(WebKitUserContentManager* manager, const char* source, ScriptFrames frames,
                     std::string_view scheme, const char* world) {
    // WebKit matches a custom scheme's pages by the pattern as written ("devtools://*/*").
    const std::string pattern = std::string(scheme) + "://*/*";
    const char* const allow[] = {pattern.c_str(), nullptr};
    const bool frontend = frames == ScriptFrames::frontend_top_frame;
    const auto injected = frontend ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES;
    WebKitUserScript* script =
        world != nullptr
            ? webkit_user_script_new_for_world(source, injected, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               frontend ? allow : nullptr, nullptr)
            : webkit_user_script_new(source, injected, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                     frontend ? allow : nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void PageChannel::connect(WebKitWebView* view, std::string_view scheme, PageObserver* observer) {
    view_ = view;
    observer_ = observer;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    // Lives as long as the view's manager, which the program never lets go.
    auto* data = new std::pair<WebKitWebView*, PageObserver*>(view, observer);
    g_signal_connect_data(manager, (std::string("script-message-received::") + HANDLER_NAME).c_str(),
                          G_CALLBACK(&on_message), data,
                          [](gpointer p, GClosure*) { delete static_cast<std::pair<WebKitWebView*, PageObserver*>*>(p); },
                          GConnectFlags{});
    webkit_user_content_manager_register_script_message_handler_in_world(manager, HANDLER_NAME, WORLD_NAME);
    add_user_script(manager, PAGE_CHANNEL_WORLD_SCRIPT, ScriptFrames::frontend_top_frame, scheme, WORLD_NAME);
}

std::string PageChannel::transport() {
    // Answers are taken in a task of the page's own: a promise settled while the channel's world
    // runs has its reactions left waiting.
    return "{send: (text) => document.dispatchEvent(new CustomEvent('brimly-page-request', {detail: text})), "
           "listen: (onText) => document.addEventListener('brimly-page-answer', "
           "(event) => setTimeout(() => onText(event.detail), 0))}";
}

std::move_only_function<void()> PageChannel::prepare(std::string message, std::shared_ptr<void> held) const {
    // The text becomes the call's argument in place: no copy of a large answer on the loop's
    // thread but the one WebKit makes to send it.
    auto* owned = new std::string(std::move(message));
    GVariant* text = g_variant_new_from_data(G_VARIANT_TYPE_STRING, owned->c_str(), owned->size() + 1, FALSE,
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert_value(&arguments, "text", text);
    GVariant* call_arguments = g_variant_ref_sink(g_variant_dict_end(&arguments));
    struct Prepared {
        WebKitWebView* view;
        GVariant* arguments;
        std::shared_ptr<void> held;
        Prepared(WebKitWebView* v, GVariant* a, std::shared_ptr<void> h) : view(v), arguments(a), held(std::move(h)) {}
        Prepared(Prepared&& other) noexcept
            : view(other.view), arguments(std::exchange(other.arguments, nullptr)), held(std::move(other.held)) {}
        ~Prepared() {
            if (arguments != nullptr) g_variant_unref(arguments);
        }
        void operator()() {
            // Into the channel's world of the document shown now; a document without the
            // channel has no function to call, and the call does nothing. Its end says the page
            // has the text: WebKit's copies on the way are gone.
            webkit_web_view_call_async_javascript_function(
                view, DELIVER_CALL, -1, arguments, WORLD_NAME, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                        WEBKIT_WEB_VIEW(source), result, nullptr);
                    if (value != nullptr) g_object_unref(value);
                    delete static_cast<std::shared_ptr<void>*>(data);
                },
                new std::shared_ptr<void>(std::move(held)));
            g_variant_unref(std::exchange(arguments, nullptr));
        }
    };
    return Prepared(view_, call_arguments, std::move(held));
}

}  // namespace brimly
