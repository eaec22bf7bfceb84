#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "window/page/local_file_bridge.hpp"
#include "window/window_backend.hpp"

// What is true of the embedded frontend's page on every platform: the scripts its top frame gets,
// its copies, and the local-file bridge (local_file_bridge.hpp) fed by the backend's page events;
// which document is the frontend's own is frontend_document.hpp's. A backend supplies only the
// primitives (add a page script, receive a page message, post to the page) and its platform's
// quirks.
namespace brimly {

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

// The frontend's page over one backend: its scripts, its copies, and the bridge fed by the
// backend's page events. Lives as long as the web view.
class FrontendPage final : public PageObserver {
public:
    FrontendPage(WindowBackend& backend, std::string_view scheme);

    // What the backend adds to the frontend's own top frame (see frontend_page_scripts()).
    [[nodiscard]] std::vector<std::string> scripts(bool lets_go_finished = false) const;

    // A notice over the frontend (see notice_script()) that stays until another replaces it: each
    // document the view commits shows it again, so one asked for before the page is there, or
    // before a reload, is not lost.
    void show_notice(std::string_view text);

    void page_loading(std::optional<std::string_view> frontend_address) override;
    void document_committed() override;
    void page_message(std::string_view shown_address, std::string_view message) override;

private:
    WindowBackend& backend_;
    std::string scheme_;
    LocalFileBridge bridge_;
    std::string notice_;
};

}  // namespace brimly
