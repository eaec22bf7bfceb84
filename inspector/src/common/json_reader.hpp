#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error_chain.hpp"

// A strict reader of standard JSON (RFC 8259), written here because no library reports the first
// error with the exact wording and line/column positions that the failure report shows.
namespace brimly::json {

struct Value;
struct Member;
using Array = std::vector<Value>;
// Members in document order; a repeated name is kept as often as it appears. (A struct, not
// std::pair: pair checks its element traits eagerly, which clang cannot do for a recursive type.)
using Object = std::vector<Member>;

struct Value {
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> data;

    [[nodiscard]] const Array* as_array() const noexcept { return std::get_if<Array>(&data); }
    [[nodiscard]] const Object* as_object() const noexcept { return std::get_if<Object>(&data); }
    [[nodiscard]] const std::string* as_string() const noexcept { return std::get_if<std::string>(&data); }
    // The first member with this exact name, or null.
    [[nodiscard]] const Value* member(std::string_view name) const noexcept;
};

struct Member {
    std::string name;
    Value value;
};

inline constexpr int MAX_NESTING = 127;

// One whole document, blanks allowed around it. The error is one message:
// "{what} at line {line} column {column}".
Result<Value> parse(std::string_view text);

}  // namespace brimly::json
