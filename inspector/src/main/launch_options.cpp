#include "main/launch_options.hpp"

#include <algorithm>
#include <string_view>

#include "common/utf8.hpp"

namespace brimly {

namespace {
constexpr char COMMAND_USAGE[] = "usage: brimly_inspector [--follow] -- <command> [args...]";
}  // namespace

Result<LaunchOptions> parse_launch_options(std::span<const std::string> arguments) {
    // Every argument is later compared, printed or sent as text, so a byte string that is not
    // UTF-8 is refused up front rather than passed on half-understood.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!is_valid_utf8(arguments[i])) {
            return fail("argument " + std::to_string(i + 1) + " is not valid UTF-8 text");
        }
    }
    // The first bare "--" ends the program's own arguments: what follows is the command's, flags
    // and all, and is never read here.
    const auto separator = std::ranges::find(arguments, std::string_view("--"));
    const auto own = arguments.subspan(0, static_cast<std::size_t>(separator - arguments.begin()));
    LaunchOptions options;
    const auto flag = [&](std::string_view name) {
        return std::ranges::any_of(own, [&](const std::string& a) { return a == name; });
    };
    options.print_url = flag("--print-url");
    options.follow = flag("--follow");
    options.direct = flag("--direct");
    const auto address =
        std::ranges::find_if(own, [](const std::string& a) { return !std::string_view(a).starts_with("--"); });
    if (separator != arguments.end()) {
        options.command.assign(separator + 1, arguments.end());
        if (options.command.empty()) return fail(std::string("no command after \"--\"; ") + COMMAND_USAGE);
        // A command's processes are found through the hub's registrations, and there is no
        // single address to print or to dial.
        if (options.print_url) return fail(std::string("--print-url cannot be used with a command; ") + COMMAND_USAGE);
        if (options.direct) return fail(std::string("--direct cannot be used with a command; ") + COMMAND_USAGE);
        if (address != own.end()) {
            return fail("an inspector address (\"" + *address + "\") cannot be given with a command; " +
                        COMMAND_USAGE);
        }
        return options;
    }
    if (address == own.end()) return fail(USAGE_TEXT);
    options.inspector_address = *address;
    return options;
}

}  // namespace brimly
