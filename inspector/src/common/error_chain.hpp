#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace brimly {

// What a failure was, for the few callers that act on it rather than only report it. Kept by
// wrap(); a chain made from a message or a system error is `other` until the layer that knows
// better says so.
enum class FailureKind {
    other,
    // Nothing listens at the address: every address it stands for refused the connection.
    connection_refused,
};

// The failure value of every layer: messages outermost first, each the cause of the one before.
// Never empty. Grows only at the front, through wrap(), so it is always flat.
class ErrorChain {
public:
    static ErrorChain from_message(std::string message);
    // An operating-system error worded by the system itself, then " (os error {code})".
    static ErrorChain from_system_error(int code);
    // For error spaces with their own text function (the resolver's, for one).
    static ErrorChain from_system_error(int code, std::string_view description);

    [[nodiscard]] ErrorChain wrap(std::string context) &&;
    [[nodiscard]] ErrorChain wrap(std::string context) const&;

    // The same chain, of this kind.
    [[nodiscard]] ErrorChain of_kind(FailureKind kind) &&;
    [[nodiscard]] FailureKind kind() const noexcept { return kind_; }

    [[nodiscard]] const std::vector<std::string>& messages() const noexcept { return messages_; }
    // The report body: the first message, then "Caused by:" and the causes, indented.
    [[nodiscard]] std::string render() const;

    friend bool operator==(const ErrorChain&, const ErrorChain&) = default;

private:
    explicit ErrorChain(std::vector<std::string> messages) : messages_(std::move(messages)) {}
    std::vector<std::string> messages_;
    FailureKind kind_ = FailureKind::other;
};

template <class T>
using Result = std::expected<T, ErrorChain>;

inline std::unexpected<ErrorChain> fail(ErrorChain chain) { return std::unexpected(std::move(chain)); }
inline std::unexpected<ErrorChain> fail(std::string message) {
    return std::unexpected(ErrorChain::from_message(std::move(message)));
}

// The system's own description of an errno-style code, trailing blanks and line breaks removed.
std::string system_error_description(int code);

}  // namespace brimly
