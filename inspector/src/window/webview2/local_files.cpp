#include "window/webview2/local_files.hpp"

#include <embedded/local_files_bridge.hpp>

#include "common/wide_text.hpp"
#include "window/local_file_reader.hpp"
#include "window/webview2/webview2_com.hpp"

namespace brimly {

namespace {

constexpr std::string_view REQUEST_PREFIX = "brimly-local-file ";

// `text` as the body of a JSON string.
std::string json_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20) {
            static constexpr char HEX[] = "0123456789abcdef";
            out += "\\u00";
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 15]);
        } else {
            out.push_back(c);
        }
    }
    return out;
}

Result<void> check(HRESULT result, const char* what) {
    if (FAILED(result)) return fail(wv2::hresult_error(result).wrap(what));
    return {};
}

// The sender's address, and the address the web view shows now: both the frontend's.
bool from_frontend(ICoreWebView2* webview, ICoreWebView2WebMessageReceivedEventArgs* args, std::string_view scheme) {
    LPWSTR sender = nullptr;
    if (FAILED(args->get_Source(&sender))) return false;
    if (!is_frontend_document(wv2::take_string(sender), scheme)) return false;
    LPWSTR shown = nullptr;
    return SUCCEEDED(webview->get_Source(&shown)) && is_frontend_document(wv2::take_string(shown), scheme);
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

std::optional<LocalFileRequest> parse_local_file_request(std::string_view message) {
    if (!message.starts_with(REQUEST_PREFIX)) return std::nullopt;
    message.remove_prefix(REQUEST_PREFIX.size());
    const std::size_t space = message.find(' ');
    if (space == 0 || space == std::string_view::npos || space > 15) return std::nullopt;
    const std::string_view id = message.substr(0, space);
    if (id.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    return LocalFileRequest{std::string(id), std::string(message.substr(space + 1))};
}

std::string local_file_answer(const LocalFileRequest& request, const Result<std::string>& bytes) {
    std::string json = "{\"brimlyLocalFile\":" + request.id;
    if (bytes) {
        json += ",\"data\":\"" + encode_base64(*bytes) + "\"}";
    } else {
        json += ",\"error\":\"" + json_escaped(bytes.error().render()) + "\"}";
    }
    return json;
}

Result<void> enable_local_files(ICoreWebView2* webview, std::string_view scheme) {
    if (auto added = check(webview->AddScriptToExecuteOnDocumentCreated(wide_from_utf8(LOCAL_FILES_BRIDGE_SCRIPT).c_str(),
                                                                        nullptr),
                           "cannot add the local files script");
        !added) {
        return added;
    }
    auto received = wv2::make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [scheme = std::string(scheme)](ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) {
            if (sender == nullptr || args == nullptr) return E_POINTER;
            // The script runs in every document; only the frontend's own top-level page is
            // answered (a subframe's messages never come here), and nothing else learns of it.
            if (!from_frontend(sender, args, scheme)) return S_OK;
            LPWSTR text = nullptr;
            if (FAILED(args->TryGetWebMessageAsString(&text))) return S_OK;
            const auto request = parse_local_file_request(wv2::take_string(text));
            if (!request) return S_OK;
            const std::string answer = local_file_answer(*request, read_local_file_address(request->address));
            return sender->PostWebMessageAsJson(wide_from_utf8(answer).c_str());
        });
    EventRegistrationToken token{};
    return check(webview->add_WebMessageReceived(received.get(), &token), "cannot receive the page's messages");
}

}  // namespace brimly
