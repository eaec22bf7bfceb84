// A bare "--" and the command after it: what the program keeps of its own arguments, what it
// hands the command untouched, and the combinations it refuses.
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "main/launch_options.hpp"

namespace brimly {
namespace {

using Words = std::vector<std::string>;

struct CommandCase {
    const char* name;
    Words arguments;
    Words command;        // empty with `refusal`
    const char* refusal;  // null: parsed
    bool follow = false;
    const char* address = "";
};

void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public testing::TestWithParam<CommandCase> {};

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

TEST(CommandLine, NotUtf8AfterTheSeparatorIsRefusedByPosition) {
    const Words arguments = {"--", "node", "\xC3("};
    const auto options = parse_launch_options(arguments);
    ASSERT_FALSE(options);
    EXPECT_EQ(options.error().messages(), Words{"argument 3 is not valid UTF-8 text"});
}

// The refusal through the real binary: one line on standard error, nothing run, status 1.
TEST(CommandLine, ProgramRefusesPrintUrlWithACommandInOneLine) {
    const auto result = test::run_process({BRIMLY_INSPECTOR_BINARY, "--print-url", "--", "node", "-e", "0"});
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Error: --print-url cannot be used with a command; usage: brimly_inspector [--follow] -- <command> "
              "[args...]\n");
    EXPECT_EQ(result.exit_status, 1);
}

}  // namespace
}  // namespace brimly
