#include "window/frontend_page.hpp"

#include <embedded/clipboard_page.hpp>
#include <embedded/frontend_connection.hpp>
#include <embedded/local_files.hpp>

#include "common/json_text.hpp"
#include "local_files/reader.hpp"
#include "window/scheme_routing.hpp"

namespace brimly {

namespace {

constexpr std::string_view REQUEST_PREFIX = "brimly-local-file ";
constexpr std::string_view CLIPBOARD_PREFIX = "brimly-clipboard ";
constexpr std::size_t LONGEST_DOCUMENT_ID = 64;

// A script that is a function expression, called with these already-quoted arguments.
std::string call_of(std::string_view function, std::initializer_list<std::string_view> arguments) {
    std::string call = "(";
    call.append(function).append(")(");
    bool first = true;
    for (const auto argument : arguments) {
        if (!first) call.push_back(',');
        call.append(argument);
        first = false;
    }
    call.append(");");
    return call;
}

bool is_decimal(std::string_view text) {
    return !text.empty() && text.size() <= 15 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_document_id(std::string_view text) {
    if (text.empty() || text.size() > LONGEST_DOCUMENT_ID) return false;
    for (const char c : text) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

}  // namespace

bool is_frontend_document(std::string_view address, std::string_view scheme) {
    const std::string http_form = "http://" + std::string(scheme) + ".";
    const std::string native_form = std::string(scheme) + "://";
    std::string_view rest;
    if (address.starts_with(http_form)) {
        rest = address.substr(http_form.size());
    } else if (address.starts_with(native_form)) {
        rest = address.substr(native_form.size());
    } else {
        return false;
    }
    // "http://devtools.localhost@elsewhere/" is a page of elsewhere.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    return authority.find_first_of("@\\") == std::string_view::npos && rest.size() > authority.size() &&
           rest[authority.size()] == '/';
}

bool same_page_address(std::string_view a, std::string_view b, std::string_view scheme) {
    const auto native = [&](std::string_view address) {
        return native_scheme_address(address, scheme).value_or(std::string(address));
    };
    return native(a) == native(b);
}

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

std::optional<LocalFileRequest> parse_local_file_request(std::string_view message) {
    if (!message.starts_with(REQUEST_PREFIX)) return std::nullopt;
    message.remove_prefix(REQUEST_PREFIX.size());
    const std::size_t id_end = message.find(' ');
    if (id_end == std::string_view::npos || !is_decimal(message.substr(0, id_end))) return std::nullopt;
    const std::size_t document_end = message.find(' ', id_end + 1);
    if (document_end == std::string_view::npos) return std::nullopt;
    const std::string_view document = message.substr(id_end + 1, document_end - id_end - 1);
    if (!is_document_id(document)) return std::nullopt;
    LocalFileRequest request;
    for (const char c : message.substr(0, id_end)) request.id = request.id * 10 + static_cast<unsigned>(c - '0');
    request.document = std::string(document);
    request.address = std::string(message.substr(document_end + 1));
    return request;
}

std::string local_file_answer(const std::vector<LocalFileRequest>& requests, const Result<std::string>& bytes) {
    std::string json = "{\"brimlyLocalFile\":[";
    for (std::size_t i = 0; i < requests.size(); ++i) {
        if (i > 0) json.push_back(',');
        json += "{\"id\":" + std::to_string(requests[i].id) + ",\"document\":";
        append_json_string(json, requests[i].document);
        json.push_back('}');
    }
    json.push_back(']');
    if (bytes) {
        json.reserve(json.size() + (bytes->size() + 2) / 3 * 4 + 12);
        json += ",\"data\":\"";
        append_base64(json, *bytes);
        json += "\"}";
    } else {
        json += ",\"error\":";
        append_json_string(json, bytes.error().render());
        json.push_back('}');
    }
    return json;
}

LocalFileBridge::LocalFileBridge(std::string_view scheme, HandOver hand_over)
    : LocalFileBridge(scheme, std::move(hand_over),
                      [](const std::string& address, const LocalFileService::Admit& admit) {
                          return read_local_file_address(address, admit);
                      },
                      {}) {}

LocalFileBridge::LocalFileBridge(std::string_view scheme, HandOver hand_over, LocalFileService::Reader reader,
                                 LocalFileService::Limits limits)
    : scheme_(scheme),
      service_(std::make_unique<LocalFileService>(std::move(reader), &local_file_answer, std::move(hand_over),
                                                  limits)) {
    service_->new_generation(generation_);
}

void LocalFileBridge::loading(std::optional<std::string_view> address) {
    loaded_ = address ? std::optional<std::string>(*address) : std::nullopt;
    document_committed();
}

void LocalFileBridge::document_committed() {
    ++generation_;
    service_->new_generation(generation_);
}

void LocalFileBridge::page_message(std::string_view shown_address, std::string_view message) {
    // Only the frontend's own page at the address the program loaded: a page that navigated the
    // view to the frontend with a server of its own in the address gets nothing.
    if (!loaded_ || !is_frontend_document(shown_address, scheme_) ||
        !same_page_address(shown_address, *loaded_, scheme_)) {
        return;
    }
    auto request = parse_local_file_request(message);
    if (!request) return;
    service_->request(generation_, std::move(*request));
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

void FrontendPage::document_committed() { bridge_.document_committed(); }

void FrontendPage::page_message(std::string_view shown_address, std::string_view message) {
    if (const auto text = parse_clipboard_text(message)) {
        // Any page of the frontend's, whatever its target: a copy reads nothing and answers nothing.
        if (is_frontend_document(shown_address, scheme_)) backend_.put_on_clipboard(*text);
        return;
    }
    bridge_.page_message(shown_address, message);
}

}  // namespace brimly
