#include "window/gtk/webkit_compat.hpp"

#include <cstdio>
#include <cstdlib>

#include <embedded/web_console.hpp>
#include <embedded/webkit_compat.hpp>

#include "common/text.hpp"
#include "window/gtk/scripts.hpp"

namespace brimly {

namespace {

constexpr char WEB_CONSOLE_HANDLER[] = "brimlyWebConsole";

// A text property of the message object; empty when missing or not text.
std::string property_text(JSCValue* message, const char* name) {
    JSCValue* value = jsc_value_object_get_property(message, name);
    std::string text;
    if (jsc_value_is_string(value)) {
        gchar* chars = jsc_value_to_string(value);
        text = chars;
        g_free(chars);
    }
    g_object_unref(value);
    return text;
}

void on_web_console_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(message)) return;
    const std::string line = web_console_line(property_text(message, "level"), property_text(message, "text"),
                                              property_text(message, "source"));
    // Diagnostics only: a line that cannot be written is dropped.
    std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void add_webkit_compat(WebKitUserContentManager* manager, std::string_view scheme) {
    add_user_script(manager, WEBKIT_COMPAT_SCRIPT, ScriptFrames::frontend_top_frame, scheme);
}

void forward_web_console_if_asked(WebKitUserContentManager* manager) {
    const char* asked = std::getenv(WEB_CONSOLE_VARIABLE);
    if (asked == nullptr || *asked == '\0') return;
    g_signal_connect(manager, (std::string("script-message-received::") + WEB_CONSOLE_HANDLER).c_str(),
                     G_CALLBACK(&on_web_console_message), nullptr);
    if (!webkit_user_content_manager_register_script_message_handler(manager, WEB_CONSOLE_HANDLER)) return;
    // Every page and frame: a page from elsewhere (BRIMLY_INSPECTOR_FRONTEND) is worth seeing too.
    add_user_script(manager, WEB_CONSOLE_SCRIPT, ScriptFrames::every_frame, {});
}

std::string web_console_line(std::string_view level, std::string_view text, std::string_view source) {
    std::string line = "brimly_inspector: web console: ";
    // A page's text reaches the terminal: no control of it may act there, a bidi one included.
    line.append(escape_controls(level, false, true)).append(" ").append(escape_controls(text, false, true));
    if (!source.empty()) line.append(" (").append(escape_controls(source, false, true)).append(")");
    line.push_back('\n');
    return line;
}

}  // namespace brimly
