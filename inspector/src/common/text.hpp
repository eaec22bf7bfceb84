#pragma once

#include <string>
#include <string_view>

namespace brimly {

// Every occurrence of `from` replaced by `to`, found left to right without overlap; text produced
// by a replacement is not searched again. `from` must not be empty.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

// Whether a C1 control (U+0080 to U+009F) begins at byte `at` of the UTF-8 `text`: two bytes,
// C2 then the code point itself.
bool c1_control_at(std::string_view text, std::size_t at);

// `text` (UTF-8) as it may go to a terminal: C0 controls, DEL and the C1 controls U+0080 to U+009F
// written as "\u{1b}" and the like, everything else unchanged. With `keep_line_breaks` a line
// feed and a tab stay as they are (a quoted body keeps its lines). A peer's text must never
// reach the terminal raw: it could retitle it, write its clipboard or forge a line.
// With `bidi`, the bidirectional controls (U+202E and its kin) are written escaped too: they
// reorder what a terminal shows after them.
std::string escape_controls(std::string_view text, bool keep_line_breaks, bool bidi = false);


}  // namespace brimly
