/*
 * Builds the child's environment as text. It copies the current entries, drops every NODE_OPTIONS
 * and registration entry, then appends one of each; the new NODE_OPTIONS carries the user's
 * options and a quoted --require of the preload.
 */
#include "command/command_environment.hpp"

#include <algorithm>

#include "common/ascii.hpp"

namespace brimly::command {

std::string quote_node_option(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Example: C:\t\p.js becomes "C:\\t\\p.js", and a"b becomes "a\"b".
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

std::string node_options_with_preload(std::optional<std::string_view> user, std::string_view preload_path) {
    std::string out = "--inspect-publish-uid=http";
    // An empty value adds nothing, so no stray double space appears.
    if (user && !user->empty()) {
        out += ' ';
        out += *user;
    }
    out += " --require ";
    out += quote_node_option(preload_path);
    return out;
}

std::vector<std::string> command_environment(std::span<const std::string> current, std::string_view preload_path,
                                             std::string_view registration_address, bool ignore_case) {
    // A match needs '=' right after the name, so NODE_OPTIONSX=1 and a bare NODE_OPTIONS stay as
    // ordinary entries.
    const auto named = [ignore_case](std::string_view entry, std::string_view name) {
        if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
        const auto head = entry.substr(0, name.size());
        return ignore_case ? ascii::equals_ignoring_case(head, name) : head == name;
    };
    std::optional<std::string_view> user_options;
    std::vector<std::string> out;
    out.reserve(current.size() + 2);
    for (const auto& entry : current) {
        if (named(entry, NODE_OPTIONS_VARIABLE)) {
            // sizeof counts the terminating NUL (13 for NODE_OPTIONS), so the view starts just
            // after the '='. When there are several NODE_OPTIONS entries, the last one wins.
            user_options = std::string_view(entry).substr(sizeof NODE_OPTIONS_VARIABLE);
        } else if (!named(entry, REGISTER_VARIABLE)) {
            out.push_back(entry);
        }
    }
    out.push_back(std::string(NODE_OPTIONS_VARIABLE) + "=" + node_options_with_preload(user_options, preload_path));
    out.push_back(std::string(REGISTER_VARIABLE) + "=" + std::string(registration_address));
    return out;
}

}  // namespace brimly::command
