#include "common/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>

#include "common/ascii.hpp"
#include "common/json_words.hpp"
#include "common/utf8.hpp"

// Every error is placed by one byte count: the bytes consumed when the fault was found on a byte
// already read, or one more when it was found on the next byte, only looked at. The count becomes
// a line (1 + line feeds before the line's start) and the bytes on that line before the count, so
// the column is that of the offending byte, and at the end of input that of the line's last byte
// (0 on an empty line). A consumed line feed thus reports as column 0 of the line after it.
namespace brimly::json {

const Value* Value::member(std::string_view name) const noexcept {
    const Object* object = as_object();
    if (object == nullptr) return nullptr;
    for (const auto& [key, value] : *object) {
        if (key == name) return &value;
    }
    return nullptr;
}

namespace {

constexpr const char* EOF_LIST = "EOF while parsing a list";
constexpr const char* EOF_OBJECT = "EOF while parsing an object";
constexpr const char* EOF_STRING = "EOF while parsing a string";
constexpr const char* EOF_VALUE = "EOF while parsing a value";
constexpr const char* EXPECTED_COLON = "expected `:`";
constexpr const char* EXPECTED_LIST_END = "expected `,` or `]`";
constexpr const char* EXPECTED_OBJECT_END = "expected `,` or `}`";
constexpr const char* EXPECTED_IDENT = "expected ident";
constexpr const char* EXPECTED_VALUE = "expected value";
constexpr const char* INVALID_ESCAPE = "invalid escape";
constexpr const char* INVALID_NUMBER = "invalid number";
constexpr const char* OUT_OF_RANGE = "number out of range";
constexpr const char* CONTROL_CHARACTER = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr const char* KEY_NOT_STRING = "key must be a string";
constexpr const char* LONE_SURROGATE = "lone leading surrogate in hex escape";
constexpr const char* END_OF_HEX_ESCAPE = "unexpected end of hex escape";
constexpr const char* TRAILING_COMMA = "trailing comma";
constexpr const char* TRAILING_CHARACTERS = "trailing characters";
constexpr const char* RECURSION_LIMIT = "recursion limit exceeded";
constexpr const char* INVALID_UTF8 = "invalid unicode code point";

constexpr bool is_blank(unsigned char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
using ascii::hex_value;
using ascii::is_digit;

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    Result<Value> document() {
        Value root;
        if (!value(root)) return fail(message());
        skip_blanks();
        if (!at_end()) {
            fail_peek(TRAILING_CHARACTERS);
            return fail(message());
        }
        return root;
    }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    // Counts down per open array/object; reaching zero is the 128th level.
    int remaining_depth_ = MAX_NESTING + 1;
    const char* what_ = nullptr;
    std::size_t error_index_ = 0;

    [[nodiscard]] bool at_end() const noexcept { return pos_ >= text_.size(); }
    [[nodiscard]] unsigned char peek() const noexcept { return static_cast<unsigned char>(text_[pos_]); }
    [[nodiscard]] unsigned char peek_or_null() const noexcept { return at_end() ? 0 : peek(); }

    void skip_blanks() noexcept {
        while (!at_end() && is_blank(peek())) ++pos_;
    }

    // The error is about the byte just consumed (or the end of input).
    bool fail_here(const char* what) noexcept { return fail_index(what, pos_); }
    // The error is about the next byte, not yet consumed.
    bool fail_peek(const char* what) noexcept { return fail_index(what, pos_ < text_.size() ? pos_ + 1 : pos_); }
    bool fail_index(const char* what, std::size_t index) noexcept {
        what_ = what;
        error_index_ = index;
        return false;
    }

    [[nodiscard]] std::string message() const {
        const std::string_view before = text_.substr(0, error_index_);
        const std::size_t last_lf = before.rfind('\n');
        const std::size_t line_start = last_lf == std::string_view::npos ? 0 : last_lf + 1;
        std::size_t line = 1;
        for (std::size_t k = 0; k < line_start; ++k) line += text_[k] == '\n' ? 1 : 0;
        const std::size_t column = error_index_ - line_start;
        return std::string(what_) + " at line " + std::to_string(line) + " column " + std::to_string(column);
    }

    bool value(Value& out) {
        skip_blanks();
        if (at_end()) return fail_peek(EOF_VALUE);
        switch (peek()) {
        case 'n':
            ++pos_;
            out.data = nullptr;
            return ident("ull");
        case 't':
            ++pos_;
            out.data = true;
            return ident("rue");
        case 'f':
            ++pos_;
            out.data = false;
            return ident("alse");
        case '-':
            ++pos_;
            return number(out, false);
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9':
            return number(out, true);
        case '"': {
            ++pos_;
            std::string text;
            if (!string(text)) return false;
            out.data = std::move(text);
            return true;
        }
        case '[':
        case '{': {
            if (--remaining_depth_ == 0) return fail_peek(RECURSION_LIMIT);
            const bool is_array = peek() == '[';
            ++pos_;
            const bool ok = is_array ? array(out) : object(out);
            ++remaining_depth_;
            return ok;
        }
        default:
            return fail_peek(EXPECTED_VALUE);
        }
    }

    bool ident(std::string_view rest) noexcept {
        for (const char expected : rest) {
            if (at_end()) return fail_here(EOF_VALUE);
            if (text_[pos_++] != expected) return fail_here(EXPECTED_IDENT);
        }
        return true;
    }

    // After the `[`.
    bool array(Value& out) {
        Array& elements = out.data.emplace<Array>();
        for (bool first = true;; first = false) {
            skip_blanks();
            if (at_end()) return fail_peek(EOF_LIST);
            const unsigned char next = peek();
            if (next == ']') break;
            if (!first) {
                if (next != ',') return fail_peek(EXPECTED_LIST_END);
                ++pos_;
                skip_blanks();
                if (at_end()) return fail_peek(EOF_VALUE);
                if (peek() == ']') return fail_peek(TRAILING_COMMA);
            }
            if (!value(elements.emplace_back())) return false;
        }
        ++pos_;
        return true;
    }

    // After the `{`.
    bool object(Value& out) {
        Object& members = out.data.emplace<Object>();
        for (bool first = true;; first = false) {
            skip_blanks();
            if (at_end()) return fail_peek(EOF_OBJECT);
            unsigned char next = peek();
            if (next == '}') break;
            if (!first) {
                if (next != ',') return fail_peek(EXPECTED_OBJECT_END);
                ++pos_;
                skip_blanks();
                if (at_end()) return fail_peek(EOF_VALUE);
                next = peek();
                if (next == '}') return fail_peek(TRAILING_COMMA);
            }
            if (next != '"') return fail_peek(KEY_NOT_STRING);
            ++pos_;
            Member& member = members.emplace_back();
            if (!string(member.name)) return false;
            skip_blanks();
            if (at_end()) return fail_peek(EOF_OBJECT);
            if (peek() != ':') return fail_peek(EXPECTED_COLON);
            ++pos_;
            if (!value(member.value)) return false;
        }
        ++pos_;
        return true;
    }

    // Whether none of eight bytes ends a run of plain string text: no quote, backslash,
    // control or non-ASCII byte. Exact as a whole: the borrows only mark bytes after one that
    // matches.
    static bool plain_ascii_word(const char* at) noexcept {
        const std::uint64_t word = json_words::load(at);
        return ((word & json_words::HIGHS) | json_words::escape_marks(word)) == 0;
    }

    // After the opening quote; leaves the position after the closing one.
    bool string(std::string& out) {
        std::size_t run = pos_;  // first byte not yet copied to `out`
        for (;;) {
            // Runs of plain ASCII (a large message is mostly its strings) go eight bytes at a
            // time; after a word that is not all plain, its eight bytes go one by one.
            std::size_t bytewise_until = 0;
            while (!at_end()) {
                if (pos_ >= bytewise_until) {
                    while (text_.size() - pos_ >= 8 && plain_ascii_word(text_.data() + pos_)) pos_ += 8;
                    bytewise_until = pos_ + 8;
                    if (at_end()) break;
                }
                const unsigned char c = peek();
                if (c == '"' || c == '\\' || c < 0x20) break;
                if (c < 0x80) {
                    ++pos_;
                    continue;
                }
                const std::size_t length = utf8_sequence_length(text_, pos_);
                if (length == 0) return fail_index(INVALID_UTF8, pos_ + 1);
                pos_ += length;
            }
            if (at_end()) return fail_here(EOF_STRING);
            const unsigned char c = peek();
            out.append(text_.substr(run, pos_ - run));
            ++pos_;
            if (c == '"') return true;
            if (c != '\\') return fail_here(CONTROL_CHARACTER);
            if (!escape(out)) return false;
            run = pos_;
        }
    }

    // After the backslash.
    bool escape(std::string& out) {
        if (at_end()) return fail_here(EOF_STRING);
        switch (text_[pos_++]) {
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': return unicode_escape(out);
        default: return fail_here(INVALID_ESCAPE);
        }
    }

    bool hex4(std::uint32_t& out) noexcept {
        if (text_.size() - pos_ < 4) {
            pos_ = text_.size();
            return fail_here(EOF_STRING);
        }
        out = 0;
        for (int k = 0; k < 4; ++k) {
            const int digit = hex_value(peek());
            ++pos_;
            if (digit < 0) return fail_here(INVALID_ESCAPE);
            out = (out << 4) | static_cast<std::uint32_t>(digit);
        }
        return true;
    }

    // After `\u`. A leading surrogate must be followed at once by a `\u` trailing one.
    bool unicode_escape(std::string& out) {
        std::uint32_t first = 0;
        if (!hex4(first)) return false;
        if (first >= 0xDC00 && first <= 0xDFFF) return fail_here(LONE_SURROGATE);
        if (first < 0xD800 || first > 0xDBFF) {
            append_utf8(out, first);
            return true;
        }
        for (const char expected : {'\\', 'u'}) {
            if (at_end()) return fail_here(EOF_STRING);
            if (text_[pos_++] != expected) return fail_here(END_OF_HEX_ESCAPE);
        }
        std::uint32_t second = 0;
        if (!hex4(second)) return false;
        if (second < 0xDC00 || second > 0xDFFF) return fail_here(LONE_SURROGATE);
        append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
        return true;
    }

    // At the first digit (the `-` already consumed when !positive).
    bool number(Value& out, bool positive) {
        const std::size_t start = positive ? pos_ : pos_ - 1;
        if (at_end()) return fail_here(EOF_VALUE);
        const unsigned char lead = text_[pos_++];
        bool nonzero = lead != '0';
        if (lead == '0') {
            if (is_digit(peek_or_null())) return fail_peek(INVALID_NUMBER);
        } else if (is_digit(lead)) {
            while (is_digit(peek_or_null())) ++pos_;
        } else {
            return fail_here(INVALID_NUMBER);
        }
        if (peek_or_null() == '.') {
            ++pos_;
            if (!is_digit(peek_or_null())) return fail_peek(at_end() ? EOF_VALUE : INVALID_NUMBER);
            while (is_digit(peek_or_null())) nonzero |= text_[pos_++] != '0';
        }
        std::int64_t exponent = 0;
        const unsigned char e = peek_or_null();
        if (e == 'e' || e == 'E') {
            ++pos_;
            bool negative_exponent = false;
            if (peek_or_null() == '+' || peek_or_null() == '-') negative_exponent = text_[pos_++] == '-';
            if (at_end()) return fail_here(EOF_VALUE);
            const unsigned char first = text_[pos_++];
            if (!is_digit(first)) return fail_here(INVALID_NUMBER);
            exponent = first - '0';
            while (is_digit(peek_or_null())) {
                const int digit = text_[pos_++] - '0';
                constexpr std::int64_t limit = INT32_MAX;
                if (exponent > limit / 10 || (exponent == limit / 10 && digit > limit % 10)) {
                    // An exponent past 32 bits: huge unless it shrinks the value to zero.
                    if (nonzero && !negative_exponent) return fail_here(OUT_OF_RANGE);
                    while (is_digit(peek_or_null())) ++pos_;
                    out.data = positive ? 0.0 : -0.0;
                    return true;
                }
                exponent = exponent * 10 + digit;
            }
            if (negative_exponent) exponent = -exponent;
        }
        double result = 0.0;
        const char* first = text_.data() + start;
        const char* last = text_.data() + pos_;
        const auto [end, ec] = std::from_chars(first, last, result, std::chars_format::general);
        if (ec == std::errc::result_out_of_range || (ec == std::errc{} && std::isinf(result))) {
            if (too_large(std::string_view(first, static_cast<std::size_t>(last - first)), exponent)) {
                return fail_here(OUT_OF_RANGE);
            }
            result = positive ? 0.0 : -0.0;  // below the smallest subnormal
        } else if (ec != std::errc{} || end != last) {
            return fail_here(INVALID_NUMBER);  // not reached: the grammar was checked above
        }
        out.data = result;
        return true;
    }

    // Whether an out-of-range number overflowed (rather than underflowed), from the position of its
    // first significant digit relative to the decimal point.
    static bool too_large(std::string_view digits, std::int64_t exponent) noexcept {
        std::size_t k = digits.front() == '-' ? 1 : 0;
        std::int64_t integer_digits = 0;
        while (k < digits.size() && digits[k] == '0') ++k;
        while (k < digits.size() && is_digit(static_cast<unsigned char>(digits[k]))) ++integer_digits, ++k;
        if (integer_digits > 0) return integer_digits - 1 + exponent >= 0;
        std::int64_t zeros = 0;
        if (k < digits.size() && digits[k] == '.') {
            ++k;
            while (k < digits.size() && digits[k] == '0') ++zeros, ++k;
        }
        return exponent - zeros - 1 >= 0;
    }
};

}  // namespace

Result<Value> parse(std::string_view text) { return Reader(text).document(); }

}  // namespace brimly::json
