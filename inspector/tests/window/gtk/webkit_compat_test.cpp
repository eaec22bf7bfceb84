// The compatibility script in a real WebKitGTK web view under Xvfb: how :host-context() rules are
// inserted and what a shadow root's selection is on the frontend's own pages, and that a page
// under any other scheme never gets the script.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "gtk_suite.hpp"
#include "live_session.hpp"
#include "frontend/frontend_names.hpp"
#include "window/gtk/webkit_compat.hpp"

namespace brimly::test {
namespace {

// One insertRule on a sheet shared by all steps, in order, and what the page then reports:
// the returned index or the exception's name, then every rule's selector.
struct InsertStep {
    const char* rule;
    int index;
    const char* reported;
};

const std::vector<InsertStep> STEPS = {
    // A rule the engine takes is inserted as written.
    {".plain { color: red }", 0, "0 | .plain"},
    // :host-context(X) is written as :host(:is(X, X *)); the other selectors stay as they are.
    {":host-context(.a) .x, .kept, :host-context(.b:not(.c)) .y { color: blue }", 1,
     "1 | .plain ; :host(:is(.a, .a *)) .x, .kept, :host(:is(.b:not(.c), .b:not(.c) *)) .y"},
    // Still refused when written so: the other selectors keep the rule's place, and with none
    // left it matches nothing, so later rules stay right.
    {"::-webkit-scrollbar:host-context(.dark) { color: green }", 1,
     "1 | .plain ; :not(*) ; :host(:is(.a, .a *)) .x, .kept, :host(:is(.b:not(.c), .b:not(.c) *)) .y"},
    {".last { margin: 0 }", 3,
     "3 | .plain ; :not(*) ; :host(:is(.a, .a *)) .x, .kept, :host(:is(.b:not(.c), .b:not(.c) *)) .y ; .last"},
    // A comma inside a string is no list separator.
    {"[title=\"x,y\"], ::-webkit-scrollbar:host-context(.c) { color: red }", 0,
     "0 | [title=\"x,y\"] ; .plain ; :not(*) ; :host(:is(.a, .a *)) .x, .kept, :host(:is(.b:not(.c), .b:not(.c) *)) .y ; .last"},
    // Refusals for other reasons are the engine's own, also beside a :host-context() selector.
    {".ok, ..broken, :host-context(.a) .x { color: red }", 0, "SyntaxError | 5 rules"},
    {"{ color: red }", 0, "SyntaxError | 5 rules"},
    {".far { color: red }", 99, "IndexSizeError | 5 rules"},
};

std::string js_string(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return quoted + "'";
}

std::string test_page() {
    std::ostringstream page;
    page << "<!doctype html><body><script>\nconst steps = [";
    for (const auto& step : STEPS) page << "[" << js_string(step.rule) << ", " << step.index << "],";
    page << R"JS(];
const sheet = new CSSStyleSheet();
const lines = [];
for (const [rule, index] of steps) {
  let result;
  try { result = String(sheet.insertRule(rule, index)); } catch (error) { result = error.name; }
  lines.push(result + ' | ' + (result === String(index)
    ? Array.from(sheet.cssRules, (r) => r.selectorText).join(' ; ') : sheet.cssRules.length + ' rules'));
}
// A component's sheet set whole, as a <style> element's text and as a constructed sheet: its
// :host-context() rule matches in a shadow tree whose host is, or is inside, such an element,
// and only there; text in a string stays.
const component = ':host-context(.dialog) .header { display: flex } .tag[title=":host-context(.x)"] { color: red }';
const selectors = (s) => Array.from(s.cssRules, (r) => r.selectorText).join(' ; ');
const constructed = new CSSStyleSheet();
constructed.replaceSync(component);
const shown = [];
for (const [place, markup] of [['inside', '<div class="dialog"><span></span><span></span></div>'],
                               ['itself', '<span class="dialog"></span><span class="dialog"></span>'],
                               ['elsewhere', '<div class="other"><span></span><span></span></div>']]) {
  const holder = document.body.appendChild(document.createElement('div'));
  holder.innerHTML = markup;
  const [byStyle, byAdopted] = Array.from(holder.querySelectorAll('span'), (span) => span.attachShadow({mode: 'open'}));
  const style = byStyle.appendChild(document.createElement('style'));
  style.textContent = component;
  byAdopted.adoptedStyleSheets = [constructed];
  const displays = [byStyle, byAdopted].map((root) => {
    const header = root.appendChild(document.createElement('div'));
    header.className = 'header';
    return getComputedStyle(header).display;
  });
  shown.push(place + ' ' + displays.join('/'));
  if (place === 'inside') lines.push('style ' + selectors(style.sheet));
}
lines.push('constructed ' + selectors(constructed));
lines.push('matches ' + shown.join(', '));
// A component's shadow root selects its title's text, as a tree outline's editor does; then a
// prompt in it reads where its caret is and puts a range back, as the Watch pane's does when it
// suggests. The selection's ends are reported inside the shadow tree, where they are.
const host = document.body.appendChild(document.createElement('div'));
const root = host.attachShadow({mode: 'open'});
const title = root.appendChild(document.createElement('span'));
title.textContent = 'snippet #1';
const prompt = root.appendChild(document.createElement('div'));
prompt.contentEditable = 'true';
prompt.textContent = 'beats';
const inRoot = (node) => (node && node.getRootNode() === root ? node.nodeName : String(node && node.nodeName));
try {
  const selection = root.getSelection();
  selection.selectAllChildren(title);
  lines.push('getSelection ' + (root.getSelection() === selection) + ' ' + selection.toString() + ' | ' + selection.type +
             ' ' + selection.isCollapsed + ' ' + selection.containsNode(title.firstChild) + ' ' + selection.containsNode(prompt, true));
  prompt.focus();
  selection.setBaseAndExtent(prompt.firstChild, 4, prompt.firstChild, 1);
  const range = selection.getRangeAt(0);
  lines.push('ends ' + inRoot(selection.anchorNode) + ' ' + selection.anchorOffset + ' ' + inRoot(selection.focusNode) + ' ' +
             selection.focusOffset + ' ' + selection.isCollapsed + ' ' + inRoot(range.startContainer) + ' ' + range.toString());
  selection.collapse(prompt.firstChild, 3);
  const caret = selection.getRangeAt(0).cloneRange();
  selection.removeAllRanges();
  selection.addRange(caret);
  lines.push('put back ' + selection.rangeCount + ' ' + selection.type + ' ' + inRoot(selection.anchorNode) + ' ' + selection.anchorOffset);
} catch (error) {
  lines.push('getSelection ' + error.name);
}
// The Search tool's field asks for WebKit's results button, which Chromium does not draw.
const field = document.body.appendChild(document.createElement('input'));
field.type = 'search';
field.setAttribute('results', '0');
field.setAttribute('size', '100');
lines.push('search field ' + field.hasAttribute('results') + ' ' + field.getAttribute('size'));
window.webkit.messageHandlers.report.postMessage(lines.join('\n'));
</script>)JS";
    return page.str();
}

void serve_test_page(WebKitURISchemeRequest* request, gpointer) {
    static const std::string page = test_page();
    GInputStream* stream = g_memory_input_stream_new_from_data(page.data(), static_cast<gssize>(page.size()), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(page.size()), "text/html");
    g_object_unref(stream);
}

class WebKitCompat : public GtkWebKitSuite {
protected:

    // What the test page reports when loaded from `address` in a view set up as the window's is.
    static std::optional<std::string> report_from(const std::string& address) {
        WebKitWebContext* context = webkit_web_context_new_ephemeral();
        for (const char* scheme : {FRONTEND_SCHEME, "elsewhere"}) {
            webkit_web_context_register_uri_scheme(context, scheme, &serve_test_page, nullptr, nullptr);
        }
        WebKitUserContentManager* content = webkit_user_content_manager_new();
        add_webkit_compat(content, FRONTEND_SCHEME);
        std::optional<std::string> report;
        g_signal_connect(content, "script-message-received::report",
                         G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                             gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
                             *static_cast<std::optional<std::string>*>(data) = text;
                             g_free(text);
                         }),
                         &report);
        webkit_user_content_manager_register_script_message_handler(content, "report");
        GtkWidget* view = GTK_WIDGET(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
        GtkWidget* window = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window), view);
        gtk_widget_show_all(window);
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), address.c_str());

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!report && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, FALSE);
        gtk_widget_destroy(window);
        g_object_unref(content);
        g_object_unref(context);
        return report;
    }

};

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST_F(WebKitCompat, HostContextRulesMatchAndShadowRootsSelectOnTheFrontendsPages) {
    const auto report = report_from("devtools://localhost/js_app.html?ws=127.0.0.1:9229/x");
    ASSERT_TRUE(report) << "the page never reported";
    const auto lines = lines_of(*report);
    ASSERT_EQ(lines.size(), STEPS.size() + 7) << *report;
    for (std::size_t i = 0; i < STEPS.size(); ++i) EXPECT_EQ(lines[i], STEPS[i].reported) << STEPS[i].rule;
    const std::string component = ":host(:is(.dialog, .dialog *)) .header ; .tag[title=\":host-context(.x)\"]";
    EXPECT_EQ(lines[STEPS.size()], "style " + component);
    EXPECT_EQ(lines[STEPS.size() + 1], "constructed " + component);
    EXPECT_EQ(lines[STEPS.size() + 2], "matches inside flex/flex, itself flex/flex, elsewhere block/block");
    // A shadow root's selection holds what it selected, with its ends inside the shadow tree
    // (WebKit's document selection puts them at the host: BODY 0, collapsed) and backwards when
    // made so; a range put back inside the tree stays (WebKit's addRange() would drop it).
    EXPECT_EQ(lines[STEPS.size() + 3], "getSelection true snippet #1 | Range false true false");
    EXPECT_EQ(lines[STEPS.size() + 4], "ends #text 4 #text 1 false #text eat");
    EXPECT_EQ(lines[STEPS.size() + 5], "put back 1 Caret #text 3");
    // A search field gets no results button; its other attributes stay.
    EXPECT_EQ(lines.back(), "search field false 100");
}

TEST_F(WebKitCompat, PagesUnderAnotherSchemeKeepTheEnginesOwnInsertRuleAndShadowRoot) {
    const auto report = report_from("elsewhere://localhost/js_app.html");
    ASSERT_TRUE(report) << "the page never reported";
    const auto lines = lines_of(*report);
    ASSERT_EQ(lines.size(), STEPS.size() + 5) << *report;
    EXPECT_EQ(lines[0], STEPS[0].reported);
    // Without the script the engine refuses the whole rule, drops it from a sheet's text, and a
    // shadow root has no selection.
    EXPECT_EQ(lines[1], "SyntaxError | 1 rules");
    EXPECT_EQ(lines[STEPS.size()], "style .tag[title=\":host-context(.x)\"]");
    EXPECT_EQ(lines[STEPS.size() + 2], "matches inside block/block, itself block/block, elsewhere block/block");
    EXPECT_EQ(lines[lines.size() - 2], "getSelection TypeError");
    EXPECT_EQ(lines.back(), "search field true 100");
}

}  // namespace
}  // namespace brimly::test
