#pragma once

#include <string_view>

// JSON text holds no raw control character but its whitespace (tab, line feed, carriage return):
// inside a string each must be escaped. A target's message with any other is no protocol message
// from a real target, and carried on it would grow six-fold in its wrapping (each such byte
// becomes \u00XX), so the hub refuses it unread.
namespace brimly::hub {

bool has_raw_control(std::string_view text);

}  // namespace brimly::hub
