#include <cerrno>
#include <gtest/gtest.h>

#include "common/error_chain.hpp"
#include "common/utf8.hpp"
#include "main/report.hpp"

namespace brimly {
namespace {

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

void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class ReportLayout : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportLayout, IsExactToTheByte) {
    EXPECT_EQ(error_report_text(chain_of(GetParam().messages)), GetParam().report);
}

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

TEST(ErrorChain, WrapPutsContextInFrontAndKeepsOrder) {
    const ErrorChain inner = ErrorChain::from_message("root").wrap("middle");
    const ErrorChain outer = inner.wrap("outer");
    EXPECT_EQ(outer.messages(), (std::vector<std::string>{"outer", "middle", "root"}));
    EXPECT_EQ(inner.messages(), (std::vector<std::string>{"middle", "root"}));  // the copy wrap leaves it
}

TEST(ErrorChain, SystemErrorIsTheSystemsWordsThenTheCode) {
    EXPECT_EQ(ErrorChain::from_system_error(ECONNREFUSED).messages().front(),
              system_error_description(ECONNREFUSED) + " (os error " + std::to_string(ECONNREFUSED) + ")");
    EXPECT_EQ(ErrorChain::from_system_error(-2, "Name or service not known \r\n").messages().front(),
              "Name or service not known (os error -2)");
}

TEST(Utf8, AcceptsWellFormedAndPointsAtTheFirstBadByte) {
    struct Case {
        std::string bytes;
        std::optional<std::size_t> first_invalid;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {"plain ascii", std::nullopt},
        {"brimly \xE2\x80\x94 script", std::nullopt},
        {"\xF0\x9F\x98\x80", std::nullopt},        // U+1F600
        {"\xF4\x8F\xBF\xBF", std::nullopt},        // U+10FFFF
        {"ab\xFF", 2},                             // never a UTF-8 byte
        {"a\xC0\xAF", 1},                          // overlong "/"
        {"\xE0\x80\xAF", 0},                       // overlong, three bytes
        {"\xED\xA0\x80", 0},                       // a surrogate
        {"\xF4\x90\x80\x80", 0},                   // above U+10FFFF
        {"ok\xE2\x80", 2},                         // truncated at the end
        {"\x80", 0},                               // lone continuation byte
        {std::string("a\0b", 3), std::nullopt},    // NUL is valid UTF-8
    };
    for (const auto& c : cases) {
        EXPECT_EQ(first_invalid_utf8(c.bytes), c.first_invalid) << testing::PrintToString(c.bytes);
        EXPECT_EQ(is_valid_utf8(c.bytes), !c.first_invalid.has_value());
    }
}

}  // namespace
}  // namespace brimly
