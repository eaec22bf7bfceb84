#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// A quick look at the top level of one protocol message: its "id" and "method" and nothing else.
// Every message the targets send passes the hub, most of them large (script sources, heap
// snapshot chunks) and none of them its business: building a tree of each only to learn that it
// is none of the hub's would cost more than relaying it.
namespace brimly::hub {

struct Envelope {
    // The "id" member when it is an integer that fits.
    std::optional<std::int64_t> id;
    // The "method" member's text between its quotes, escapes left as they are (protocol method
    // names have none). Borrowed from the message.
    std::optional<std::string_view> method;
};

// The envelope of a JSON object, or none when the text is not one object. A name given twice
// counts by its first occurrence, as for the JSON reader. Nested values are skipped, not checked: a message may still be malformed inside; who reads further finds out.
std::optional<Envelope> scan_envelope(std::string_view text);

}  // namespace brimly::hub
