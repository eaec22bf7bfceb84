#include "window/page/local_file_bridge.hpp"

#include "common/json_text.hpp"
#include "local_files/reader.hpp"
#include "window/page/frontend_document.hpp"

namespace brimly {

namespace {

constexpr std::string_view REQUEST_PREFIX = "brimly-local-file ";
constexpr std::size_t LONGEST_DOCUMENT_ID = 64;

bool is_decimal(std::string_view text) {
    // One to fifteen ASCII digits, with no sign or spaces.
    return !text.empty() && text.size() <= 15 && text.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_document_id(std::string_view text) {
    // One to 64 ASCII letters or digits, so the document id holds no space and needs no escaping.
    if (text.empty() || text.size() > LONGEST_DOCUMENT_ID) return false;
    for (const char c : text) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

}  // namespace

std::optional<LocalFileRequest> parse_local_file_request(std::string_view message) {
    if (!message.starts_with(REQUEST_PREFIX)) return std::nullopt;
    message.remove_prefix(REQUEST_PREFIX.size());
    // Example: "brimly-local-file 12 abc a b.txt" gives id 12, document "abc" and address "a
    // b.txt". The address is the whole rest, spaces included, and may be empty.
    const std::size_t id_end = message.find(' ');
    if (id_end == std::string_view::npos || !is_decimal(message.substr(0, id_end))) return std::nullopt;
    const std::size_t document_end = message.find(' ', id_end + 1);
    if (document_end == std::string_view::npos) return std::nullopt;
    const std::string_view document = message.substr(id_end + 1, document_end - id_end - 1);
    if (!is_document_id(document)) return std::nullopt;
    LocalFileRequest request;
    // Only digits reach here, since is_decimal checked them above.
    for (const char c : message.substr(0, id_end)) request.id = request.id * 10 + static_cast<unsigned>(c - '0');
    request.document = std::string(document);
    request.address = std::string(message.substr(document_end + 1));
    return request;
}

// Example for two joined requests and a good read:
// {"brimlyLocalFile":[{"id":1,"document":"a"},{"id":2,"document":"b"}],"data":"<base64>"}. A
// failed read gives "error" with the rendered error chain in place of "data".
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
        // Reserves the base64 length plus a little for the closing text, so the append does not
        // regrow the string.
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
                          // The default reader goes through read_local_file_address with the
                          // service's admit; the limits stay at their defaults.
                          return read_local_file_address(address, admit);
                      },
                      {}) {}

LocalFileBridge::LocalFileBridge(std::string_view scheme, HandOver hand_over, LocalFileService::Reader reader,
                                 LocalFileService::Limits limits)
    : scheme_(scheme),
      service_(std::make_unique<LocalFileService>(std::move(reader), &local_file_answer, std::move(hand_over),
                                                  limits)) {
    // Puts the service on the bridge's starting generation, so requests are accepted before the
    // first load.
    service_->new_generation(generation_);
}

void LocalFileBridge::loading(std::optional<std::string_view> address) {
    // Keeps the address the program loaded, or none, in which case page_message refuses every
    // message until the next load. A load also counts as a new document.
    loaded_ = address ? std::optional<std::string>(*address) : std::nullopt;
    document_committed();
}

void LocalFileBridge::document_committed() {
    // Drops queued reads of the old document; FrontendPage also checks is_current before posting
    // an answer to the page.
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
    // Messages that are not well-formed requests are ignored, with no reply.
    service_->request(generation_, std::move(*request));
}

}  // namespace brimly
