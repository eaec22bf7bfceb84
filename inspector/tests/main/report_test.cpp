/*
 * Checks error_report_text byte for byte against chains built from message lists, with one
 * parameterized case per layout rule. Each case lists its messages outermost first. The report
 * puts the first message after "Error: ". When causes exist, it adds a blank line and "Caused
 * by:". A single cause is indented four blanks; several are numbered from 0 with the numbers
 * right-aligned. A cause's later lines are indented to line up under its text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/error_chain.hpp"
#include "main/report.hpp"

namespace brimly {
namespace {

// Builds the chain from the innermost message outward: the last message is the root and each
// earlier one wraps it, so {"a", "b", "c"} gives a as the outermost message and c as the final
// cause. messages must not be empty.
ErrorChain chain_of(std::vector<std::string> messages) {
    ErrorChain chain = ErrorChain::from_message(messages.back());
    for (auto it = messages.rbegin() + 1; it != messages.rend(); ++it) chain = std::move(chain).wrap(*it);
    return chain;
}

struct ReportCase {
    const char* name;
    std::vector<std::string> messages;
    std::string report;
};

// Lets gtest name a failing case by its name instead of printing its bytes.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportLayout : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportLayout, IsExactToTheByte) {
    EXPECT_EQ(error_report_text(chain_of(GetParam().messages)), GetParam().report);
}

// The name generator reuses each case's name, so names must stay unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Chains, ReportLayout,
    testing::Values(
        ReportCase{"one_message", {"usage: x"}, "Error: usage: x\n"},
        ReportCase{"first_message_keeps_its_line_feeds", {"a\nb"}, "Error: a\nb\n"},
        ReportCase{"one_cause_behind_four_blanks",
                   {"failed to read", "inspector returned non-200: HTTP/1.1 404 Not Found"},
                   "Error: failed to read\n\nCaused by:\n    inspector returned non-200: HTTP/1.1 404 Not Found\n"},
        ReportCase{"two_causes_numbered",
                   {"failed", "connect to inspector at localhost:65536", "invalid port value"},
                   "Error: failed\n\nCaused by:\n    0: connect to inspector at localhost:65536\n"
                   "    1: invalid port value\n"},
        ReportCase{"single_cause_lines_indented_by_four",
                   {"top", "no webSocketDebuggerUrl in inspector /json: {\n  \"a\": 1\n}"},
                   "Error: top\n\nCaused by:\n    no webSocketDebuggerUrl in inspector /json: {\n      \"a\": 1\n    }\n"},
        ReportCase{"numbered_cause_lines_indented_by_seven",
                   {"top", "x\ny", "z"},
                   "Error: top\n\nCaused by:\n    0: x\n       y\n    1: z\n"},
        ReportCase{"cause_ending_in_line_feed_ends_with_blanks",
                   {"top", "body: []\n"},
                   "Error: top\n\nCaused by:\n    body: []\n    \n"},
        ReportCase{"numbered_cause_ending_in_line_feeds",
                   {"top", "a\n\n", "b"},
                   "Error: top\n\nCaused by:\n    0: a\n       \n       \n    1: b\n"},
        ReportCase{"eleventh_cause_takes_two_digits",
                   {"top", "c0", "c1", "c2", "c3", "c4", "c5", "c6", "c7", "c8", "c9", "c10"},
                   "Error: top\n\nCaused by:\n    0: c0\n    1: c1\n    2: c2\n    3: c3\n    4: c4\n"
                   "    5: c5\n    6: c6\n    7: c7\n    8: c8\n    9: c9\n   10: c10\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brimly
