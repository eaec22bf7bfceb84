#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What a command's processes find in their environment so that each node among them loads the
// preload and registers with the program's hub. Pure text functions, the same on every platform.
namespace brimly::command {

// The variable the preload reads: "127.0.0.1:<port>/register/<token>".
inline constexpr char REGISTER_VARIABLE[] = "BRIMLY_INSPECTOR_REGISTER";
inline constexpr char NODE_OPTIONS_VARIABLE[] = "NODE_OPTIONS";

// `text` as one word of NODE_OPTIONS: in double quotes, with `\` and `"` escaped by a backslash,
// as node's own parser of the variable reads it.
std::string quote_node_option(std::string_view text);

// The user's NODE_OPTIONS (none: unset) with the preload added after it, so the user's options
// stay in effect. The inspector's "Debugger listening" banner is turned off in front of them: the
// command's output stays what it is without the program, and a user's own choice still wins.
std::string node_options_with_preload(std::optional<std::string_view> user, std::string_view preload_path);

// The environment `current` ("NAME=value" entries) with NODE_OPTIONS and the registration
// variable set for the command. `ignore_case`: names compare as on Windows.
std::vector<std::string> command_environment(std::span<const std::string> current, std::string_view preload_path,
                                             std::string_view registration_address, bool ignore_case);

}  // namespace brimly::command
