#include "hub/envelope.hpp"

#include <charconv>
#include <cstring>

namespace brimly::hub {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    std::optional<Envelope> run() {
        Envelope envelope;
        bool seen_id = false;
        bool seen_method = false;
        blanks();
        if (!take('{')) return std::nullopt;
        blanks();
        if (take('}')) return finish(envelope);
        for (;;) {
            blanks();
            const auto name = string();
            if (!name) return std::nullopt;
            blanks();
            if (!take(':')) return std::nullopt;
            blanks();
            const std::size_t value_start = pos_;
            // A repeated name counts by its first occurrence, as the full reader's member() has it.
            if (*name == "method" && !seen_method && peek() == '"') {
                const auto method = string();
                if (!method) return std::nullopt;
                envelope.method = *method;
            } else {
                if (!skip_value()) return std::nullopt;
                if (*name == "id" && !seen_id) envelope.id = integer(text_.substr(value_start, pos_ - value_start));
            }
            seen_method |= *name == "method";
            seen_id |= *name == "id";
            blanks();
            if (take('}')) return finish(envelope);
            if (!take(',')) return std::nullopt;
        }
    }

private:
    std::optional<Envelope> finish(const Envelope& envelope) {
        blanks();
        if (pos_ != text_.size()) return std::nullopt;
        return envelope;
    }

    static std::optional<std::int64_t> integer(std::string_view token) {
        std::int64_t value = 0;
        const auto result = std::from_chars(token.data(), token.data() + token.size(), value);
        if (result.ec != std::errc{} || result.ptr != token.data() + token.size()) return std::nullopt;
        return value;
    }

    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
    bool take(char c) {
        if (peek() != c || pos_ >= text_.size()) return false;
        ++pos_;
        return true;
    }
    void blanks() {
        while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    }

    // A string's contents between its quotes, escapes as written. Most of a large message is
    // inside its strings (a script's source, a snapshot's chunk): the quotes are found with
    // memchr, and a quote is the end when an even number of backslashes comes before it.
    std::optional<std::string_view> string() {
        if (!take('"')) return std::nullopt;
        const std::size_t start = pos_;
        while (pos_ < text_.size()) {
            const void* found = std::memchr(text_.data() + pos_, '"', text_.size() - pos_);
            if (found == nullptr) break;
            const auto quote = static_cast<std::size_t>(static_cast<const char*>(found) - text_.data());
            std::size_t backslashes = 0;
            while (quote - backslashes > start && text_[quote - backslashes - 1] == '\\') ++backslashes;
            pos_ = quote + 1;
            if (backslashes % 2 == 0) return text_.substr(start, quote - start);
        }
        pos_ = text_.size();
        return std::nullopt;
    }

    // One value of any kind, nested ones by counting brackets outside strings; no recursion,
    // so a deeply nested message cannot exhaust the stack.
    bool skip_value() {
        const char first = peek();
        if (first == '"') return string().has_value();
        if (first == '{' || first == '[') {
            std::size_t depth = 0;
            while (pos_ < text_.size()) {
                const char c = text_[pos_];
                if (c == '"') {
                    if (!string()) return false;
                    continue;
                }
                if (c == '{' || c == '[') ++depth;
                if (c == '}' || c == ']') {
                    if (--depth == 0) {
                        ++pos_;
                        return true;
                    }
                }
                ++pos_;
            }
            return false;
        }
        // A number or a literal: up to the next delimiter.
        const std::size_t start = pos_;
        while (pos_ < text_.size() && text_[pos_] != ',' && text_[pos_] != '}' && !is_blank(text_[pos_])) ++pos_;
        return pos_ > start;
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

std::optional<Envelope> scan_envelope(std::string_view text) { return Scanner(text).run(); }

}  // namespace brimly::hub
