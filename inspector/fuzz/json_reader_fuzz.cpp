// Feeds arbitrary bytes to the JSON reader. Beyond "no crash, no sanitizer report" it checks:
// an accepted document, written out again, reads back to the same tree; a rejection is one
// message "{what} at line N column M" with a known `what` and a position inside the input, and
// every "EOF while ..." error sits at the very end of the input.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/json_text.hpp"
#include "common/json_reader.hpp"

namespace {

using brimly::json::Array;
using brimly::json::Object;
using brimly::json::Value;

// Reports a broken invariant with its detail on stderr, then aborts so the fuzzer records the
// input as a crash.
[[noreturn]] void violated(const char* what, std::string_view detail) {
    std::fprintf(stderr, "invariant violated: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

void write_string(std::string& out, const std::string& text) { brimly::append_json_string(out, text); }

// Serializes a parsed tree back to JSON text. Types are tried in a fixed order, and a value that
// matches none appends nothing.
void write(std::string& out, const Value& value) {
    if (std::holds_alternative<std::nullptr_t>(value.data)) {
        out.append("null");
    } else if (const bool* flag = std::get_if<bool>(&value.data)) {
        out.append(*flag ? "true" : "false");
    } else if (const double* number = std::get_if<double>(&value.data)) {
        char buffer[64];
        // Without a format argument, std::to_chars writes the shortest text that reads back to the
        // same double, so the round trip can demand exact equality.
        const auto result = std::to_chars(buffer, buffer + sizeof buffer, *number);
        out.append(buffer, result.ptr);
    } else if (const std::string* text = value.as_string()) {
        write_string(out, *text);
    } else if (const Array* array = value.as_array()) {
        // Arrays and objects are written without whitespace, and object members keep their parsed
        // order, which `same` compares index by index.
        out.push_back('[');
        for (std::size_t k = 0; k < array->size(); ++k) {
            if (k > 0) out.push_back(',');
            write(out, (*array)[k]);
        }
        out.push_back(']');
    } else if (const Object* object = value.as_object()) {
        out.push_back('{');
        for (std::size_t k = 0; k < object->size(); ++k) {
            if (k > 0) out.push_back(',');
            write_string(out, (*object)[k].name);
            out.push_back(':');
            write(out, (*object)[k].value);
        }
        out.push_back('}');
    }
}

// Deep comparison of two trees. Once the variant indices match, each branch may dereference b's
// accessor of the same type.
bool same(const Value& a, const Value& b) {
    if (a.data.index() != b.data.index()) return false;
    if (const double* x = std::get_if<double>(&a.data)) {
        const double y = std::get<double>(b.data);
        // Plain == treats 0.0 and -0.0 as equal, so the sign bit is compared as well: a parsed
        // "-0" must read back negative.
        return *x == y && std::signbit(*x) == std::signbit(y);
    }
    if (const bool* x = std::get_if<bool>(&a.data)) return *x == std::get<bool>(b.data);
    if (const std::string* x = a.as_string()) return *x == *b.as_string();
    if (const Array* x = a.as_array()) {
        const Array& y = *b.as_array();
        if (x->size() != y.size()) return false;
        for (std::size_t k = 0; k < x->size(); ++k) {
            if (!same((*x)[k], y[k])) return false;
        }
        return true;
    }
    if (const Object* x = a.as_object()) {
        const Object& y = *b.as_object();
        if (x->size() != y.size()) return false;
        for (std::size_t k = 0; k < x->size(); ++k) {
            if ((*x)[k].name != y[k].name || !same((*x)[k].value, y[k].value)) return false;
        }
        return true;
    }
    // The only alternative left after the checks above is null, and two nulls are always the same.
    return true;  // null
}

// Every error text the reader may produce before its " at line " suffix. Anything else is reported
// as an unknown what.
constexpr std::string_view KNOWN_WHATS[] = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "invalid escape",
    "invalid number",
    "number out of range",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "unexpected end of hex escape",
    "trailing comma",
    "trailing characters",
    "recursion limit exceeded",
    "invalid unicode code point",
};

// Parses an unsigned decimal at the front of text and consumes its digits. It fails on no digits,
// a sign or overflow of size_t.
bool read_count(std::string_view& text, std::size_t& out) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    if (result.ec != std::errc{} || result.ptr == text.data()) return false;
    text.remove_prefix(static_cast<std::size_t>(result.ptr - text.data()));
    return true;
}

void check_error(std::string_view input, const std::string& message) {
    // Searches from the end, so the position suffix is always the last occurrence and the text
    // before it is the what.
    const std::size_t at = message.rfind(" at line ");
    if (at == std::string::npos) violated("no position", message);
    const std::string_view what = std::string_view(message).substr(0, at);
    bool known = false;
    for (const auto candidate : KNOWN_WHATS) known |= what == candidate;
    if (!known) violated("unknown what", message);

    // The 9 skips " at line ", and the 8 below skips " column ".
    std::string_view rest = std::string_view(message).substr(at + 9);
    std::size_t line = 0, column = 0;
    if (!read_count(rest, line) || !rest.starts_with(" column ")) violated("malformed line", message);
    rest.remove_prefix(8);
    if (!read_count(rest, column) || !rest.empty()) violated("malformed column", message);

    // The reported line must exist, and the column must lie within it.
    std::size_t line_start = 0;
    for (std::size_t k = 1; k < line; ++k) {
        const std::size_t lf = input.find('\n', line_start);
        if (lf == std::string_view::npos) violated("line past the input", message);
        line_start = lf + 1;
    }
    if (line == 0) violated("line 0", message);
    // On the last line find returns npos, which min clamps to the input size.
    const std::size_t line_end = std::min(input.find('\n', line_start), input.size());
    // The column may equal the line's length, meaning the position just past its last byte. With
    // "bc", column 2 passes and 3 fails.
    if (column > line_end - line_start) violated("column past the line", message);

    if (what.starts_with("EOF while")) {
        const std::size_t last_lf = input.rfind('\n');
        const std::size_t last_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
        if (line_start != last_start || column != input.size() - last_start) violated("EOF error not at the end", message);
    }
}

}  // namespace

// A rejected input must yield one well-formed error. An accepted one is written out, parsed again
// and compared with the first tree.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto result = brimly::json::parse(input);
    if (!result) {
        const auto& messages = result.error().messages();
        // Exactly one message is required; check_error then validates its form and position.
        if (messages.size() != 1) violated("more than one message", messages.front());
        check_error(input, messages.front());
        return 0;
    }
    std::string written;
    write(written, *result);
    // The rewritten text must be accepted, and it must produce a tree equal to the first one,
    // including the sign of zero.
    auto again = brimly::json::parse(written);
    if (!again) violated("written document rejected", again.error().messages().front());
    if (!same(*result, *again)) violated("written document reads differently", written);
    return 0;
}
