#pragma once

#include <string>
#include <string_view>

// Pages of the program's own, shown in the web view where no frontend can be (waiting for a
// target, a web view that keeps failing). Self-contained HTML: no script, nothing fetched.
namespace brimly {

// `text` with &, <, >, " and ' written as entities: peer and user text never becomes markup.
std::string html_escape(std::string_view text);

// A whole document titled `title` (plain text, escaped here) around `body_html` (markup, which the
// caller has escaped where it holds outside text), styled light or dark as the system prefers.
std::string program_page_html(std::string_view title, std::string_view body_html);

// The page the window shows while nothing answers at the inspector address yet.
std::string waiting_page_html(std::string_view inspector_address);

}  // namespace brimly
