/*
 * Builds and prints ErrorChain values, lists of messages with the outermost context first, which
 * wrap() grows by inserting at the front. A system error becomes the system's own text with
 * trailing blanks cut and " (os error N)" appended. render() prints the first message, then under
 * "Caused by:" either a single cause indented four spaces or each cause numbered from 0, with
 * later lines of a multi-line message indented to line up.
 */
#include "common/error_chain.hpp"

#include <charconv>

namespace brimly {

namespace {

std::string_view trim_trailing_space(std::string_view text) {
    while (!text.empty()) {
        const char last = text.back();
        if (last != ' ' && last != '\t' && last != '\r' && last != '\n') break;
        text.remove_suffix(1);
    }
    return text;
}

// A cause's later lines line up under its first line's text.
void append_indented(std::string& out, std::string_view message, std::string_view indent) {
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = message.find('\n', start);
        // When end is npos the substring runs to the end of the message, since npos minus start
        // still exceeds the remaining length.
        out.append(message.substr(start, end - start));
        if (end == std::string_view::npos) return;
        out.push_back('\n');
        out.append(indent);
        start = end + 1;
    }
}

}  // namespace

ErrorChain ErrorChain::from_message(std::string message) {
    std::vector<std::string> messages;
    messages.push_back(std::move(message));
    return ErrorChain(std::move(messages));
}

ErrorChain ErrorChain::from_system_error(int code) {
    return from_system_error(code, system_error_description(code));
}

ErrorChain ErrorChain::from_system_error(int code, std::string_view description) {
    // Sixteen characters hold any 32-bit int with its sign, so to_chars has room.
    char digits[16];
    const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), code);
    std::string message(trim_trailing_space(description));
    message.append(" (os error ");
    message.append(digits, end);
    message.push_back(')');
    return from_message(std::move(message));
}

ErrorChain ErrorChain::wrap(std::string context) && {
    messages_.insert(messages_.begin(), std::move(context));
    return std::move(*this);
}

ErrorChain ErrorChain::of_kind(FailureKind kind) && {
    kind_ = kind;
    return std::move(*this);
}

// Copies the chain so the caller's stays as it was; the copy keeps its kind.
ErrorChain ErrorChain::wrap(std::string context) const& {
    return ErrorChain(*this).wrap(std::move(context));
}

std::string ErrorChain::render() const {
    // front() relies on the chain never being empty.
    std::string out = messages_.front();
    const std::size_t causes = messages_.size() - 1;
    if (causes == 0) return out;
    out.append("\n\nCaused by:");
    if (causes == 1) {
        out.append("\n    ");
        append_indented(out, messages_[1], "    ");
        return out;
    }
    for (std::size_t i = 0; i < causes; ++i) {
        // The number right-aligned in five columns, then ": ".
        char digits[24];
        // Cause 3 prints "    3: " with four spaces filling five columns; its continuation lines
        // get seven spaces, the width of that prefix.
        const auto [end, ec] = std::to_chars(std::begin(digits), std::end(digits), i);
        const std::size_t width = static_cast<std::size_t>(end - digits);
        out.push_back('\n');
        if (width < 5) out.append(5 - width, ' ');
        out.append(digits, end);
        out.append(": ");
        append_indented(out, messages_[i + 1], "       ");
    }
    return out;
}

}  // namespace brimly
