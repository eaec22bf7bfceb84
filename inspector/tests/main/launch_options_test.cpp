// The command line's rules: the flags and the address, each found on its own; a bare "--" and
// the command after it: what the program keeps of its own arguments, what it hands the command
// untouched, and the combinations it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/launch_options.hpp"

namespace brimly {
namespace {

// One command line without a bare "--", and what parsing must keep of it; print_url and follow are
// checked only when an address is expected, because a usage failure carries no options.
struct ParseCase {
    const char* name;
    std::vector<std::string> arguments;
    bool print_url;
    const char* address;  // null: the usage failure
    bool follow = false;
};

// Googletest prints a parameter through this when a case fails or is listed, so reports show the
// case name rather than the struct's bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseLaunchOptions : public testing::TestWithParam<ParseCase> {};

// An address is required: "only_the_flag" recognises --print-url yet still fails with the usage
// text, because no word was left over to be the address.
TEST_P(ParseLaunchOptions, FindsFlagAndAddressIndependently) {
    const auto& c = GetParam();
    const auto options = parse_launch_options(c.arguments);
    if (c.address == nullptr) {
        ASSERT_FALSE(options);
        // Compared as a whole vector: the usage failure must be exactly one message, with no
        // context wrapped around it.
        EXPECT_EQ(options.error().messages(), std::vector<std::string>{USAGE_TEXT});
        return;
    }
    // Rendering the error here shows the whole chain when a case that should parse does not.
    ASSERT_TRUE(options) << options.error().render();
    EXPECT_EQ(options->print_url, c.print_url);
    EXPECT_EQ(options->inspector_address, c.address);
    EXPECT_EQ(options->follow, c.follow);
}

// Only the exact, case-sensitive "--print-url" and "--follow" set their flags; any other word that
// starts with "--" is skipped. The first word without that prefix becomes the address, even "",
// "-" or "-x", kept byte for byte; any later such word is dropped.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseLaunchOptions,
    testing::Values(ParseCase{"nothing", {}, false, nullptr},
                    ParseCase{"only_the_flag", {"--print-url"}, true, nullptr},
                    ParseCase{"only_unknown_flags", {"--verbose", "--x"}, false, nullptr},
                    ParseCase{"address_alone", {"127.0.0.1:9229"}, false, "127.0.0.1:9229"},
                    ParseCase{"flag_after", {"127.0.0.1:9229", "--print-url"}, true, "127.0.0.1:9229"},
                    ParseCase{"flag_before", {"--print-url", "127.0.0.1:9229"}, true, "127.0.0.1:9229"},
                    ParseCase{"unknown_flag_ignored", {"--verbose", "127.0.0.1:9229"}, false, "127.0.0.1:9229"},
                    ParseCase{"second_address_ignored", {"127.0.0.1:9229", "10.0.0.1:9229"}, false, "127.0.0.1:9229"},
                    ParseCase{"flag_compared_whole", {"--print-url=1", "a:1"}, false, "a:1"},
                    ParseCase{"flag_compared_with_case", {"--PRINT-URL", "a:1"}, false, "a:1"},
                    ParseCase{"empty_argument_is_an_address", {"", "127.0.0.1:9229"}, false, ""},
                    ParseCase{"lone_dash_is_an_address", {"-", "127.0.0.1:9229"}, false, "-"},
                    ParseCase{"one_dash_flag_is_an_address", {"-x", "127.0.0.1:9229"}, false, "-x"},
                    ParseCase{"address_kept_as_typed", {" LOCALHOST:09229 "}, false, " LOCALHOST:09229 "},
                    ParseCase{"only_follow", {"--follow"}, false, nullptr},
                    ParseCase{"follow_before", {"--follow", "127.0.0.1:9229"}, false, "127.0.0.1:9229", true},
                    ParseCase{"follow_and_print_url_after", {"a:1", "--print-url", "--follow"}, true, "a:1", true},
                    ParseCase{"follow_compared_whole", {"--follow=1", "--Follow", "a:1"}, false, "a:1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Positions count from 1 over the list handed to the parser, so the second word here is "argument
// 2". The check still fails the parse although a flag and an address were both found.
TEST(ParseLaunchOptions, RefusesAnArgumentThatIsNotUtf8ByPosition) {
    const std::vector<std::string> arguments = {"--print-url", "127.0.0.1:\xFF"};
    const auto options = parse_launch_options(arguments);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error().messages(), std::vector<std::string>{"argument 2 is not valid UTF-8 text"});
}

using Words = std::vector<std::string>;

// One command line with a bare "--": either the words expected after it, or the single refusal
// message.
struct CommandCase {
    const char* name;
    Words arguments;
    Words command;        // empty with `refusal`
    const char* refusal;  // null: parsed
    bool follow = false;
    // Defaults to "", so a case without an address expects inspector_address to stay empty.
    const char* address = "";
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<CommandCase> {};

// A parse that succeeds must leave print_url and direct false: with a command either of them is
// refused.
TEST_P(CommandLine, SplitsAtTheFirstBareDoubleDash) {
    const auto& c = GetParam();
    const auto options = parse_launch_options(c.arguments);
    if (c.refusal != nullptr) {
        ASSERT_FALSE(options);
        EXPECT_EQ(options.error().messages(), Words{c.refusal});
        return;
    }
    ASSERT_TRUE(options) << options.error().render();
    EXPECT_EQ(options->command, c.command);
    EXPECT_EQ(options->follow, c.follow);
    EXPECT_EQ(options->inspector_address, c.address);
    EXPECT_FALSE(options->print_url);
    EXPECT_FALSE(options->direct);
}

// The first word that is exactly "--" splits the line, and every word after it goes to the command
// unchanged. Nothing after it, or --print-url, --direct or an address before it, is refused, and
// each refusal message ends with the command usage text.
INSTANTIATE_TEST_SUITE_P(
    Commands, CommandLine,
    testing::Values(
        CommandCase{"node_script", {"--", "node", "app.js"}, {"node", "app.js"}, nullptr},
        CommandCase{"follow_before", {"--follow", "--", "node", "--watch", "server.js"},
                    {"node", "--watch", "server.js"}, nullptr, true},
        // Everything after the separator is the command's, the program's own flags and a second
        // "--" among them.
        CommandCase{"own_flags_after_belong_to_the_command", {"--", "npm", "--print-url", "--follow", "--", "x"},
                    {"npm", "--print-url", "--follow", "--", "x"}, nullptr},
        CommandCase{"unknown_flag_before_ignored", {"--verbose", "--", "npm", "test"}, {"npm", "test"}, nullptr},
        CommandCase{"words_kept_as_typed", {"--", "my tool", "", " a b "}, {"my tool", "", " a b "}, nullptr},
        CommandCase{"follow_compared_whole", {"--follow=1", "--", "node"}, {"node"}, nullptr, false},
        // Without a bare "--" nothing changes: a longer dash word is an ignored flag.
        CommandCase{"three_dashes_are_a_flag", {"---", "a:1"}, {}, nullptr, false, "a:1"},
        CommandCase{"nothing_after", {"--"}, {}, "no command after \"--\"; usage: brimly_inspector [--follow] -- <command> [args...]"},
        CommandCase{"address_then_nothing_after", {"a:1", "--"}, {},
                    "no command after \"--\"; usage: brimly_inspector [--follow] -- <command> [args...]"},
        CommandCase{"print_url_before", {"--print-url", "--", "node"}, {},
                    "--print-url cannot be used with a command; usage: brimly_inspector [--follow] -- <command> [args...]"},
        CommandCase{"print_url_with_follow", {"--follow", "--print-url", "--", "node"}, {},
                    "--print-url cannot be used with a command; usage: brimly_inspector [--follow] -- <command> [args...]"},
        CommandCase{"direct", {"--direct", "--", "node"}, {},
                    "--direct cannot be used with a command; usage: brimly_inspector [--follow] -- <command> [args...]"},
        CommandCase{"address_and_command", {"127.0.0.1:9229", "--", "node"}, {},
                    "an inspector address (\"127.0.0.1:9229\") cannot be given with a command; usage: "
                    "brimly_inspector [--follow] -- <command> [args...]"}),
    [](const auto& info) { return std::string(info.param.name); });

// The separator is counted as well, so "\xC3(" is the third word and is reported as "argument 3".
TEST(CommandLine, NotUtf8AfterTheSeparatorIsRefusedByPosition) {
    const Words arguments = {"--", "node", "\xC3("};
    const auto options = parse_launch_options(arguments);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error().messages(), Words{"argument 3 is not valid UTF-8 text"});
}

}  // namespace
}  // namespace brimly
