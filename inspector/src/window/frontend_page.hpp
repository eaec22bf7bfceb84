#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "local_files/service.hpp"
#include "window/window_backend.hpp"

// What is true of the embedded frontend's page on every platform: which document is the
// frontend's own, the scripts its top frame gets, and the local-file bridge's protocol and
// rules. A backend supplies only the primitives (add a page script, receive a page message, post
// to the page) and its platform's quirks.
namespace brimly {

// Whether a document's address is a page of the embedded frontend: "http://<scheme>.<host>/…" or
// "<scheme>://<host>/…", no user part. What the page scripts recognise, and the least a message
// must come from.
bool is_frontend_document(std::string_view address, std::string_view scheme);

// Both forms of one frontend address compared as the native form ("http://devtools.localhost/x"
// and "devtools://localhost/x" are the same page); any other address compared as it is.
bool same_page_address(std::string_view a, std::string_view b, std::string_view scheme);

// The scripts every backend adds to the frontend's own top frame at document start, in order.
// `transport` is a script expression for the local-file bridge's channel to the program: an
// object with send(text) and listen(onText) (see local_files.js). With `lets_go_finished`, the
// page ends its own connection to a target whose script has finished (frontend_connection.js).
std::vector<std::string> frontend_page_scripts(std::string_view transport, std::string_view scheme,
                                               bool lets_go_finished = false);

// The script that shows `text` as a short notice over the frontend (frontend_connection.js), or
// takes the notice away when it is empty; nothing on a page without the frontend's scripts.
std::string notice_script(std::string_view text);

// The text of the page's "brimly-clipboard <text>", a copy of the frontend's (clipboard_page.js).
std::optional<std::string_view> parse_clipboard_text(std::string_view message);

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

// The frontend's page over one backend: its scripts, its copies, and the bridge fed by the
// backend's page events. Lives as long as the web view.
class FrontendPage final : public PageObserver {
public:
    FrontendPage(WindowBackend& backend, std::string_view scheme);

    // What the backend adds to the frontend's own top frame (see frontend_page_scripts()).
    [[nodiscard]] std::vector<std::string> scripts(bool lets_go_finished = false) const;

    void page_loading(std::optional<std::string_view> frontend_address) override;
    void document_committed() override;
    void page_message(std::string_view shown_address, std::string_view message) override;

private:
    WindowBackend& backend_;
    std::string scheme_;
    LocalFileBridge bridge_;
};

}  // namespace brimly
