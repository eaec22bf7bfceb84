// Text across the Windows process boundary: the wide command line and environment in, UTF-8 out
// through a pipe, line ends untouched.
#include <gtest/gtest.h>

#include "child_process.hpp"
#include "loopback_peer.hpp"

namespace brimly {
namespace {

using test::Environment;
using test::LoopbackPeer;

const Environment NO_OVERRIDE{{}, {"BRIMLY_INSPECTOR_FRONTEND"}};

TEST(WindowsCommandLine, AnUnpairedSurrogateIsRefusedByPosition) {
    // The child gets lone UTF-16 surrogates (see run_process); a surrogate pair is fine.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--print-url", "127.0.0.1:1\xED\xA0\x80"}, "Error: argument 2 is not valid UTF-8 text\n"},  // high
        {{"\xED\xB0\x80x", "127.0.0.1:1"}, "Error: argument 1 is not valid UTF-8 text\n"},            // low
        {{"\xF0\x9F\x98\x80", "\xED\xB0\x80\xED\xA0\x80"}, "Error: argument 2 is not valid UTF-8 text\n"},  // reversed pair
    };
    for (const auto& [arguments, report] : cases) {
        std::vector<std::string> argv = {BRIMLY_INSPECTOR_BINARY};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const auto result = test::run_process(argv, NO_OVERRIDE);
        EXPECT_EQ(result.err, report);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.exit_status, 1);
    }
}

TEST(WindowsCommandLine, NonAsciiAndQuotesReachTheReportUnchanged) {
    // Blanks, quotes and backslashes test the command line's splitting; the rest its decoding.
    const std::string address = "h\xC3\xBCst \"\xE2\x80\x94\" \\\\\" \xF0\x9F\x98\x80\\";
    const auto result = test::run_process({BRIMLY_INSPECTOR_BINARY, address, "--print-url"}, NO_OVERRIDE);
    EXPECT_EQ(result.err, "Error: failed to read inspector targets from http://" + address +
                              "/json\n\nCaused by:\n    0: connect to inspector at " + address +
                              "\n    1: invalid socket address\n");
    EXPECT_EQ(result.exit_status, 1);
}

TEST(WindowsConsoleLines, UnicodeTemplateComesOutAsUtf8WithBareLineFeeds) {
    LoopbackPeer peer(LoopbackPeer::reply_and_close(test::target_list_response("ws://127.0.0.1:9229/abc")));
    const std::string url = "http://localhost:8000/\xE2\x80\x94/caf\xC3\xA9.html?ws=";
    const auto result = test::run_process({BRIMLY_INSPECTOR_BINARY, peer.address(), "--print-url"},
                                          Environment{{{"BRIMLY_INSPECTOR_FRONTEND", url + "{ws}"}}, {}});
    EXPECT_EQ(result.out, "brimly_inspector: ws target  = 127.0.0.1:9229/abc\n"
                          "brimly_inspector: devtools   = " + url + "127.0.0.1:9229/abc\n"
                          "brimly_inspector: (frontend is embedded; override with BRIMLY_INSPECTOR_FRONTEND)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
}

}  // namespace
}  // namespace brimly
