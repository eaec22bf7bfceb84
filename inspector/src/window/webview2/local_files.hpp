#pragma once

// Source maps and their sources from disk for the embedded frontend's own top-level page on
// WebView2 (see local_files_bridge.js): the script at every document's creation, and an answer
// through the message channel to the frontend's top-level page only.
#include <windows.h>
#include <WebView2.h>

#include <optional>
#include <string>
#include <string_view>

#include "common/error_chain.hpp"

namespace brimly {

// Whether a document's address, as the runtime reports a message's sender, is a page of the
// embedded frontend: "http://<scheme>.<host>/…" or "<scheme>://<host>/…", no user part.
bool is_frontend_document(std::string_view address, std::string_view scheme);

// The page's "brimly-local-file <id> <address>".
struct LocalFileRequest {
    std::string id;  // decimal digits
    std::string address;
};
std::optional<LocalFileRequest> parse_local_file_request(std::string_view message);

// The JSON the page gets back: {"brimlyLocalFile":id,"data":"<base64>"} or {…,"error":"…"}.
std::string local_file_answer(const LocalFileRequest& request, const Result<std::string>& bytes);

// Call once, before the first navigation.
Result<void> enable_local_files(ICoreWebView2* webview, std::string_view scheme);

}  // namespace brimly
