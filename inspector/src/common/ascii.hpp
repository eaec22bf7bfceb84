#pragma once

#include <string_view>

// ASCII's letters and digits, byte by byte and without the locale <cctype> consults: the text
// they read (HTTP headers, URL escapes, locale names, JSON) is protocol text, never a user's words.
namespace brimly::ascii {

constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Equal once ASCII letters are folded to lower case; every other byte as it is.
bool equals_ignoring_case(std::string_view a, std::string_view b) noexcept;

// The value of a hexadecimal digit of either case; -1 for any other byte.
constexpr int hex_value(char c) noexcept {
    if (is_digit(c)) return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The hexadecimal digit of the low four bits of `value`: lower case, or upper case as
// percent-encoding writes it.
constexpr char hex_digit(unsigned value) noexcept { return "0123456789abcdef"[value & 0xF]; }
constexpr char hex_digit_upper(unsigned value) noexcept { return "0123456789ABCDEF"[value & 0xF]; }

}  // namespace brimly::ascii
