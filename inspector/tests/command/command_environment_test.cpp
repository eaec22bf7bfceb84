// The command's environment as text: the preload's quoting, the user's NODE_OPTIONS kept, the
// registration variable, and the other entries untouched.
#include <gtest/gtest.h>

#include "command/command_environment.hpp"

namespace brimly::command {
namespace {

using Words = std::vector<std::string>;

struct QuoteCase {
    const char* name;
    std::string path;
    std::string quoted;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class QuoteNodeOption : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteNodeOption, EscapesOnlyBackslashAndQuote) {
    EXPECT_EQ(quote_node_option(GetParam().path), GetParam().quoted);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, QuoteNodeOption,
    testing::Values(QuoteCase{"plain", "/run/user/1000/b/node_preload.js", R"("/run/user/1000/b/node_preload.js")"},
                    QuoteCase{"spaces", "/tmp/my dir/p.js", R"("/tmp/my dir/p.js")"},
                    QuoteCase{"quotes", R"(/tmp/a"b"/p.js)", R"("/tmp/a\"b\"/p.js")"},
                    QuoteCase{"windows_backslashes", R"(C:\Users\A B\p.js)", R"("C:\\Users\\A B\\p.js")"},
                    QuoteCase{"trailing_backslash", R"(a\)", R"("a\\")"},
                    QuoteCase{"single_quote_and_dollar_as_they_are", "/tmp/it's $HOME", R"("/tmp/it's $HOME")"},
                    QuoteCase{"empty", "", R"("")"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OptionsCase {
    const char* name;
    std::optional<std::string> user;
    std::string expected;
};

void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

class NodeOptions : public testing::TestWithParam<OptionsCase> {};

TEST_P(NodeOptions, KeepTheUsersBetweenBannerAndPreload) {
    const auto& c = GetParam();
    const std::optional<std::string_view> user = c.user ? std::optional<std::string_view>(*c.user) : std::nullopt;
    EXPECT_EQ(node_options_with_preload(user, "/p d/x.js"), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    UserValues, NodeOptions,
    testing::Values(
        OptionsCase{"absent", std::nullopt, R"(--inspect-publish-uid=http --require "/p d/x.js")"},
        OptionsCase{"empty", "", R"(--inspect-publish-uid=http --require "/p d/x.js")"},
        OptionsCase{"one_option", "--max-old-space-size=64",
                    R"(--inspect-publish-uid=http --max-old-space-size=64 --require "/p d/x.js")"},
        // The user's own text is never re-quoted: it is already in node's syntax.
        OptionsCase{"users_quoted_require", R"(--require "/a b/y.js" --title=t)",
                    R"(--inspect-publish-uid=http --require "/a b/y.js" --title=t --require "/p d/x.js")"},
        OptionsCase{"users_publish_choice_comes_later", "--inspect-publish-uid=stderr",
                    R"(--inspect-publish-uid=http --inspect-publish-uid=stderr --require "/p d/x.js")"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EnvironmentCase {
    const char* name;
    Words current;
    bool ignore_case;
    Words expected;
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) { *os << c.name; }

class CommandEnvironment : public testing::TestWithParam<EnvironmentCase> {};

TEST_P(CommandEnvironment, SetsTheTwoVariablesAndKeepsTheRest) {
    const auto& c = GetParam();
    EXPECT_EQ(command_environment(c.current, "/r/p.js", "127.0.0.1:9/register/t", c.ignore_case), c.expected);
}

const std::string PRELOAD_ONLY = R"(NODE_OPTIONS=--inspect-publish-uid=http --require "/r/p.js")";
const std::string REGISTER = "BRIMLY_INSPECTOR_REGISTER=127.0.0.1:9/register/t";

INSTANTIATE_TEST_SUITE_P(
    Environments, CommandEnvironment,
    testing::Values(
        EnvironmentCase{"empty", {}, false, {PRELOAD_ONLY, REGISTER}},
        EnvironmentCase{"others_kept_in_order", {"PATH=/bin", "A=", "B=x=y"}, false,
                        {"PATH=/bin", "A=", "B=x=y", PRELOAD_ONLY, REGISTER}},
        EnvironmentCase{"users_options_kept", {"NODE_OPTIONS=--trace-warnings", "HOME=/h"}, false,
                        {"HOME=/h", R"(NODE_OPTIONS=--inspect-publish-uid=http --trace-warnings --require "/r/p.js")",
                         REGISTER}},
        EnvironmentCase{"users_empty_options", {"NODE_OPTIONS="}, false, {PRELOAD_ONLY, REGISTER}},
        // A registration left from an outer run (a program run inside a command) is replaced.
        EnvironmentCase{"outer_registration_replaced", {"BRIMLY_INSPECTOR_REGISTER=127.0.0.1:1/register/old"}, false,
                        {PRELOAD_ONLY, REGISTER}},
        EnvironmentCase{"names_compared_whole", {"NODE_OPTIONS_X=1", "XNODE_OPTIONS=2", "NODE_OPTIONS"}, false,
                        {"NODE_OPTIONS_X=1", "XNODE_OPTIONS=2", "NODE_OPTIONS", PRELOAD_ONLY, REGISTER}},
        EnvironmentCase{"case_kept_apart_on_posix", {"node_options=--x"}, false, {"node_options=--x", PRELOAD_ONLY, REGISTER}},
        EnvironmentCase{"case_folded_on_windows", {"Node_Options=--x", "brimly_inspector_register=old"}, true,
                        {R"(NODE_OPTIONS=--inspect-publish-uid=http --x --require "/r/p.js")", REGISTER}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brimly::command
