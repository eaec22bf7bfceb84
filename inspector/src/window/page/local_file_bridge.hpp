#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_files/service.hpp"

// The local-file bridge of the frontend's page: its protocol (the page's requests, the program's
// answers, see local_files.js) and the rule of which page it answers. The reading itself is
// local_files/'s.
namespace brimly {

// The page's "brimly-local-file <id> <document> <address>": its request id, its document's
// nonce (letters and digits) and the file:// address it fetched.
std::optional<LocalFileRequest> parse_local_file_request(std::string_view message);

// The JSON text one read's result goes back as, to every request it serves:
// {"brimlyLocalFile":[{"id":1,"document":"…"},…],"data":"<base64>"} or {…,"error":"…"}.
std::string local_file_answer(const std::vector<LocalFileRequest>& requests, const Result<std::string>& bytes);

// The local-file bridge of one web view, on the window's thread. Answers only the page the
// program itself loaded, at exactly the address it loaded; an answer whose document has been
// replaced meanwhile is dropped, so that no answer reaches another target's page.
class LocalFileBridge {
public:
    // Called on a reader thread with a finished answer; the backend readies it for its page
    // there, posts it to the window's thread and hands it over if is_current() still holds.
    using HandOver = std::function<void(LocalFileAnswer answer)>;

    LocalFileBridge(std::string_view scheme, HandOver hand_over);
    // With the reader given, for tests.
    LocalFileBridge(std::string_view scheme, HandOver hand_over, LocalFileService::Reader reader,
                    LocalFileService::Limits limits);

    // The address the program loads now (a frontend address, or none for a page of its own).
    void loading(std::optional<std::string_view> address);
    // The main frame committed a new document.
    void document_committed();
    // A message from the bridge's script, with the address of the document the view shows now.
    void page_message(std::string_view shown_address, std::string_view message);
    // Whether an answer of this generation belongs to the document shown now.
    [[nodiscard]] bool is_current(std::uint64_t generation) const noexcept { return generation == generation_; }

private:
    std::string scheme_;
    std::optional<std::string> loaded_;
    std::uint64_t generation_ = 1;
    std::unique_ptr<LocalFileService> service_;
};

}  // namespace brimly
