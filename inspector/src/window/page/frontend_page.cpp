#include "window/page/frontend_page.hpp"

#include <embedded/clipboard_page.hpp>
#include <embedded/frontend_connection.hpp>
#include <embedded/local_files.hpp>

#include "common/json_text.hpp"
#include "window/page/frontend_document.hpp"

namespace brimly {

namespace {

constexpr std::string_view CLIPBOARD_PREFIX = "brimly-clipboard ";

// A page script that is a function expression, called with these already-quoted arguments, with
// the prelude put first: each script knows it as isFrontendPage. The line ends keep a script's
// last line comment from swallowing what follows.
std::string call_of(std::string_view function, std::initializer_list<std::string_view> arguments) {
    std::string call = "((isFrontendPage) => (";
    call.append(function).append("\n))(").append(frontend_document_prelude()).append("\n)(");
    bool first = true;
    for (const auto argument : arguments) {
        if (!first) call.push_back(',');
        call.append(argument);
        first = false;
    }
    call.append(");");
    return call;
}

}  // namespace

std::vector<std::string> frontend_page_scripts(std::string_view transport, std::string_view scheme,
                                               bool lets_go_finished) {
    std::string quoted_scheme;
    append_json_string(quoted_scheme, scheme);
    return {call_of(FRONTEND_CONNECTION_SCRIPT, {quoted_scheme, lets_go_finished ? "true" : "false"}),
            call_of(LOCAL_FILES_SCRIPT, {transport, quoted_scheme}),
            call_of(CLIPBOARD_PAGE_SCRIPT, {transport, quoted_scheme})};
}

std::string notice_script(std::string_view text) {
    std::string call = "window.__brimlyShowNotice?.(";
    append_json_string(call, text);
    call += ");";
    return call;
}

std::optional<std::string_view> parse_clipboard_text(std::string_view message) {
    if (!message.starts_with(CLIPBOARD_PREFIX)) return std::nullopt;
    return message.substr(CLIPBOARD_PREFIX.size());
}

FrontendPage::FrontendPage(WindowBackend& backend, std::string_view scheme)
    : backend_(backend),
      scheme_(scheme),
      bridge_(scheme, [this](LocalFileAnswer answer) {
          // On a reader thread: the page's form of the answer is made here, and only the final
          // hand-over waits for the window's thread.
          // The answer's room in the budget is held until the page has taken it: the web view's
          // own copies on their way to the page count too.
          auto post = backend_.prepare_page_message(std::move(answer.text),
                                                    std::make_shared<InFlight>(std::move(answer.room)));
          backend_.post_to_loop([this, post = std::move(post), generation = answer.generation]() mutable {
              if (bridge_.is_current(generation)) post();
          });
      }) {}

std::vector<std::string> FrontendPage::scripts(bool lets_go_finished) const {
    return frontend_page_scripts(backend_.page_transport(), scheme_, lets_go_finished);
}

void FrontendPage::page_loading(std::optional<std::string_view> frontend_address) { bridge_.loading(frontend_address); }

void FrontendPage::show_notice(std::string_view text) {
    notice_ = text;
    backend_.run_script(notice_script(text));
}

void FrontendPage::document_committed() {
    bridge_.document_committed();
    if (!notice_.empty()) backend_.run_script(notice_script(notice_));
}

void FrontendPage::page_message(std::string_view shown_address, std::string_view message) {
    if (const auto text = parse_clipboard_text(message)) {
        // Any page of the frontend's, whatever its target: a copy reads nothing and answers nothing.
        if (is_frontend_document(shown_address, scheme_)) backend_.put_on_clipboard(*text);
        return;
    }
    bridge_.page_message(shown_address, message);
}

}  // namespace brimly
