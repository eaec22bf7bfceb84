#include "main/launch_options.hpp"

#include <algorithm>
#include <string_view>

#include "common/utf8.hpp"

namespace brimly {

Result<LaunchOptions> parse_launch_options(std::span<const std::string> arguments) {
    // Every argument is later compared, printed or sent as text, so a byte string that is not
    // UTF-8 is refused up front rather than passed on half-understood.
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (!is_valid_utf8(arguments[i])) {
            return fail("argument " + std::to_string(i + 1) + " is not valid UTF-8 text");
        }
    }
    LaunchOptions options;
    const auto flag = [&](std::string_view name) {
        return std::ranges::any_of(arguments, [&](const std::string& a) { return a == name; });
    };
    options.print_url = flag("--print-url");
    options.follow = flag("--follow");
    options.direct = flag("--direct");
    const auto address = std::ranges::find_if(
        arguments, [](const std::string& a) { return !std::string_view(a).starts_with("--"); });
    if (address == arguments.end()) return fail(USAGE_TEXT);
    options.inspector_address = *address;
    return options;
}

}  // namespace brimly
