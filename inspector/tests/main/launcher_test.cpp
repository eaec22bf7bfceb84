// The run through the real binary: the command line, the console and failure reports.
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>
#include <regex>
#include <sstream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "child_process.hpp"
#include "console_lines.hpp"
#include "loopback_peer.hpp"
#include "main/launch_options.hpp"
#include "node_inspector.hpp"

namespace brimly {
namespace {

using test::Environment;
using test::LoopbackPeer;

// The binary prefixes the parser's usage text with "Error: " and ends it with a newline.
const std::string USAGE_REPORT = std::string("Error: ") + USAGE_TEXT + "\n";

// One run of the binary against a peer that answers a single request with a one-target list;
// status is the expected exit status.
struct RunCase {
    const char* name;
    std::vector<std::string> arguments;  // "@" stands for the peer's address
    Environment environment;
    std::string out;  // "@" stands for the peer's address
    std::string err;
    int status;
};

std::string replace_marker(std::string text, const std::string& address) {
    for (std::size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + address.size())) {
        text.replace(at, 1, address);
    }
    return text;
}

const std::string DEFAULT_LINES =
    "brimly_inspector: ws target  = 127.0.0.1:9229/abc\n"
    "brimly_inspector: devtools   = http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/abc"
    "&experiments=true&v8only=true\n"
    "brimly_inspector: (frontend is embedded; override with BRIMLY_INSPECTOR_FRONTEND)\n";

// The note line about the embedded frontend is still printed when a template overrides it; only
// the devtools line changes.
std::string lines_with_frontend(const std::string& url) {
    return "brimly_inspector: ws target  = 127.0.0.1:9229/abc\n"
           "brimly_inspector: devtools   = " + url + "\n"
           "brimly_inspector: (frontend is embedded; override with BRIMLY_INSPECTOR_FRONTEND)\n";
}

// The second member lists variables to remove, so a value inherited from the test's own
// environment cannot leak into runs meant to use the default frontend.
const Environment NO_OVERRIDE{{}, {"BRIMLY_INSPECTOR_FRONTEND"}};
Environment override_with(std::string value) { return Environment{{{"BRIMLY_INSPECTOR_FRONTEND", std::move(value)}}, {}}; }

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class LauncherRun : public testing::TestWithParam<RunCase> {};

// The timeout is asserted first, so a hung run fails as such rather than on partial output. Output
// and error are compared whole after "@" is replaced.
TEST_P(LauncherRun, StreamsAndStatusAreExact) {
    const auto& c = GetParam();
    LoopbackPeer peer(LoopbackPeer::reply_and_close(test::target_list_response("ws://127.0.0.1:9229/abc")));
    std::vector<std::string> argv = {BRIMLY_INSPECTOR_BINARY};
    for (const auto& a : c.arguments) argv.push_back(replace_marker(a, peer.address()));
    const auto result = test::run_process(argv, c.environment);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, replace_marker(c.out, peer.address()));
    EXPECT_EQ(result.err, replace_marker(c.err, peer.address()));
    EXPECT_EQ(result.exit_status, c.status);
}

// Every "{ws}" in a template is replaced, and a template without one, even an empty one, is used
// as typed. A template that is not UTF-8 counts as unset. An address that cannot be connected to
// fails at once, with or without --follow, and the error lists its causes after "Caused by:".
INSTANTIATE_TEST_SUITE_P(
    CommandLines, LauncherRun,
    testing::Values(
        RunCase{"no_arguments", {}, NO_OVERRIDE, "", USAGE_REPORT, 1},
        RunCase{"only_print_url", {"--print-url"}, NO_OVERRIDE, "", USAGE_REPORT, 1},
        RunCase{"print_url_after", {"@", "--print-url"}, NO_OVERRIDE, DEFAULT_LINES, "", 0},
        RunCase{"print_url_before_with_unknown_flag", {"--verbose", "--print-url", "@"}, NO_OVERRIDE, DEFAULT_LINES, "", 0},
        RunCase{"second_address_ignored", {"@", "127.0.0.2:1", "--print-url"}, NO_OVERRIDE, DEFAULT_LINES, "", 0},
        RunCase{"not_utf8_argument", {"--print-url", "@", "\xC3("}, NO_OVERRIDE, "",
                "Error: argument 3 is not valid UTF-8 text\n", 1},
        RunCase{"template_with_two_placeholders", {"@", "--print-url"},
                override_with("http://localhost:8000/inspector.html?ws={ws}&alt={ws}"),
                lines_with_frontend("http://localhost:8000/inspector.html?ws=127.0.0.1:9229/abc&alt=127.0.0.1:9229/abc"),
                "", 0},
        RunCase{"template_without_placeholder", {"@", "--print-url"}, override_with("http://x/{w}s"),
                lines_with_frontend("http://x/{w}s"), "", 0},
        RunCase{"empty_template", {"@", "--print-url"}, override_with(""), lines_with_frontend(""), "", 0},
        RunCase{"template_not_utf8_counts_as_unset", {"@", "--print-url"}, override_with("http://x/\xFF{ws}"),
                DEFAULT_LINES, "", 0},
        RunCase{"port_out_of_range_after_the_window", {"localhost:65536", "--print-url"}, NO_OVERRIDE, "",
                "Error: failed to read inspector targets from http://localhost:65536/json\n\nCaused by:\n"
                "    0: connect to inspector at localhost:65536\n    1: invalid port value\n",
                1},
        RunCase{"empty_argument_is_the_address", {"", "@", "--print-url"}, NO_OVERRIDE, "",
                "Error: failed to read inspector targets from http:///json\n\nCaused by:\n"
                "    0: connect to inspector at \n    1: invalid socket address\n",
                1},
        RunCase{"follow_print_url_with_the_target_up", {"--follow", "@", "--print-url"}, NO_OVERRIDE, DEFAULT_LINES, "", 0},
        // An address that can never answer is not waited for, with or without a window.
        RunCase{"follow_port_out_of_range", {"--follow", "localhost:65536"}, NO_OVERRIDE, "",
                "Error: failed to read inspector targets from http://localhost:65536/json\n\nCaused by:\n"
                "    0: connect to inspector at localhost:65536\n    1: invalid port value\n",
                1},
        RunCase{"follow_print_url_without_a_port", {"--print-url", "localhost", "--follow"}, NO_OVERRIDE, "",
                "Error: failed to read inspector targets from http://localhost/json\n\nCaused by:\n"
                "    0: connect to inspector at localhost\n    1: invalid socket address\n",
                1},
        RunCase{"follow_empty_address", {"--follow", "", "@"}, NO_OVERRIDE, "",
                "Error: failed to read inspector targets from http:///json\n\nCaused by:\n"
                "    0: connect to inspector at \n    1: invalid socket address\n",
                1}),
    [](const auto& info) { return std::string(info.param.name); });

// Targets a hostile or broken inspector may announce (as JSON string text): the console lines
// never carry their controls raw, and the address keeps its own structure.
struct TargetCase {
    const char* name;
    std::string url_json;
    Environment environment;
    std::string ws_target_line;  // after "ws target  = "
    std::string devtools_line;   // after "devtools   = "
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class HostileTarget : public testing::TestWithParam<TargetCase> {};

TEST_P(HostileTarget, PrintsEscapedAndAddressesEncoded) {
    const auto& c = GetParam();
    LoopbackPeer peer(LoopbackPeer::reply_and_close(test::target_list_response(c.url_json)));
    const auto result = test::run_process({BRIMLY_INSPECTOR_BINARY, peer.address(), "--print-url"}, c.environment);
    EXPECT_EQ(result.out, "brimly_inspector: ws target  = " + c.ws_target_line + "\nbrimly_inspector: devtools   = " +
                              c.devtools_line + "\nbrimly_inspector: (frontend is embedded; override with " +
                              "BRIMLY_INSPECTOR_FRONTEND)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
}

// The default frontend split around the encoded target, so each case supplies only the encoded
// middle.
const std::string DEFAULT_FRONTEND = "http://devtools.localhost/js_app.html?ws=";
const std::string FLAGS = "&experiments=true&v8only=true";

INSTANTIATE_TEST_SUITE_P(
    Targets, HostileTarget,
    testing::Values(
        TargetCase{"terminal_title_and_clipboard", R"(ws://h:1/a\u001b]0;pwned\u0007\u001b]52;c;QQ==\u0007b)", NO_OVERRIDE,
                   "h:1/a\\u{1b}]0;pwned\\u{7}\\u{1b}]52;c;QQ==\\u{7}b",
                   DEFAULT_FRONTEND + "h:1/a%1B]0;pwned%07%1B]52;c;QQ==%07b" + FLAGS},
        TargetCase{"forged_line", R"(ws://h:1/x\r\nbrimly_inspector: devtools   = http://evil/)", NO_OVERRIDE,
                   "h:1/x\\u{d}\\u{a}brimly_inspector: devtools   = http://evil/",
                   DEFAULT_FRONTEND + "h:1/x%0D%0Abrimly_inspector:%20devtools%20%20%20=%20http://evil/" + FLAGS},
        TargetCase{"c1_and_del", R"(ws://h:1/\u009b2J\u007f\u00e9)", NO_OVERRIDE, "h:1/\\u{9b}2J\\u{7f}\xC3\xA9",
                   DEFAULT_FRONTEND + "h:1/%C2%9B2J%7F\xC3\xA9" + FLAGS},
        TargetCase{"parameters_of_its_own",
                   "ws://h:1/x&loadTimelineFromURL=http://127.0.0.1:9808/trace.json&panel=timeline", NO_OVERRIDE,
                   "h:1/x&loadTimelineFromURL=http://127.0.0.1:9808/trace.json&panel=timeline",
                   DEFAULT_FRONTEND + "h:1/x%26loadTimelineFromURL=http://127.0.0.1:9808/trace.json%26panel=timeline" +
                       FLAGS},
        TargetCase{"fragment_and_broken_escape", "ws://h:1/a#b%zz", NO_OVERRIDE, "h:1/a#b%zz",
                   DEFAULT_FRONTEND + "h:1/a%23b%25zz" + FLAGS},
        TargetCase{"tls_target", "wss://127.0.0.1:9832/secure-target", NO_OVERRIDE, "127.0.0.1:9832/secure-target",
                   "http://devtools.localhost/js_app.html?wss=127.0.0.1:9832/secure-target" + FLAGS},
        TargetCase{"template_placeholders_encoded", "ws://h:1/a&b", override_with("http://x/?ws={ws}&t={ws}"), "h:1/a&b",
                   "http://x/?ws=h:1/a%26b&t=h:1/a%26b"}),
    [](const auto& info) { return std::string(info.param.name); });

#ifndef _WIN32
// With sh -c, the words after the script become $0 and $1, so the binary runs with the peer's
// address and its output goes to /dev/full. Writes to /dev/full fail with ENOSPC, and the expected
// cause is built from that error code so it matches the platform's wording.
TEST(LauncherRun, AConsoleLineThatCannotBeWrittenIsAFailure) {
    LoopbackPeer peer(LoopbackPeer::reply_and_close(test::target_list_response("ws://127.0.0.1:9229/abc")));
    const auto result = test::run_process(
        {"/bin/sh", "-c", "exec \"$0\" \"$1\" --print-url > /dev/full", BRIMLY_INSPECTOR_BINARY, peer.address()},
        NO_OVERRIDE);
    EXPECT_EQ(result.err, "Error: failed to write to standard output\n\nCaused by:\n    " +
                              ErrorChain::from_system_error(ENOSPC).messages().front() + "\n");
    EXPECT_EQ(result.exit_status, 1);
}
#endif

// The refusal through the real binary: one line on standard error, nothing run, status 1.
TEST(LauncherRun, RefusesPrintUrlWithACommandInOneLine) {
    // No peer is started: the refusal must come from parsing alone, before anything is contacted
    // or run.
    const auto result = test::run_process({BRIMLY_INSPECTOR_BINARY, "--print-url", "--", "node", "-e", "0"});
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              "Error: --print-url cannot be used with a command; usage: brimly_inspector [--follow] -- <command> "
              "[args...]\n");
    EXPECT_EQ(result.exit_status, 1);
}

// The peer records each request's raw bytes, so exactly one request must arrive and match the
// HTTP/1.0 text.
TEST(LauncherRun, SendsTheRequestByteForByte) {
    LoopbackPeer peer(LoopbackPeer::reply_and_close(test::target_list_response("ws://127.0.0.1:9229/abc")));
    const auto result = test::run_process({BRIMLY_INSPECTOR_BINARY, peer.address(), "--print-url"}, NO_OVERRIDE);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    ASSERT_EQ(peer.requests().size(), 1u);
    const std::string expected = "GET /json HTTP/1.0\r\nHost: " + peer.address() +
                                 "\r\nAccept: application/json\r\nConnection: close\r\n\r\n";
    EXPECT_EQ(peer.requests().front(), expected);
    // The fixed parts come to 75 bytes: 20 for the request line, 6 and 2 around the host, 26 for
    // the Accept line, 19 for Connection and 2 for the blank line.
    EXPECT_EQ(expected.size(), 75 + peer.address().size());
}

// Node starts its inspector six seconds after the launch, so --follow must keep retrying past five
// seconds. With --print-url the run must still end after printing once. The test is skipped
// without node.
TEST(LauncherFollow, PrintUrlWaitsPastTheFiveSecondsForAnInspectorThatStartsLate) {
    if (!test::NodeInspector::executable()) GTEST_SKIP() << "node is not installed";
    const std::string address = "127.0.0.1:" + std::to_string(test::free_loopback_port());
    std::unique_ptr<test::NodeInspector> node;
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::seconds(6));
        // Assigned on the other thread; the join below comes before node is read.
        node = test::NodeInspector::start_with({"--inspect=" + address, "-e", "setInterval(() => {}, 1000)"});
    });
    const auto result = test::run_process({BRIMLY_INSPECTOR_BINARY, "--print-url", "--follow", address}, NO_OVERRIDE);
    late.join();
    ASSERT_TRUE(node) << "node did not start its inspector at " << address;
    const std::string ws_target = node->websocket_url().substr(5);
    EXPECT_EQ(result.out, test::console_lines(ws_target));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exit_status, 0);
}

// The timing switch adds its lines to standard error and changes nothing else; set but empty, or
// unset, it adds nothing.
TEST(LauncherRun, TimingLinesOnlyWhenAskedAndNothingElseChanges) {
    struct Case {
        const char* name;
        Environment environment;
        std::vector<std::string> stages;  // what standard error holds, one timing line each
    };
    const Case cases[] = {
        {"unset", Environment{{}, {"BRIMLY_INSPECTOR_FRONTEND", "BRIMLY_INSPECTOR_TIMING"}}, {}},
        {"empty", Environment{{{"BRIMLY_INSPECTOR_TIMING", ""}}, {"BRIMLY_INSPECTOR_FRONTEND"}}, {}},
        {"on", Environment{{{"BRIMLY_INSPECTOR_TIMING", "1"}}, {"BRIMLY_INSPECTOR_FRONTEND"}}, {"main", "discovered"}},
    };
    // Each timing line holds wall-clock seconds with exactly six decimals, then the stage name.
    const std::regex line(R"(brimly_inspector: timing ([0-9]+\.[0-9]{6}) (.*))");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer(LoopbackPeer::reply_and_close(test::target_list_response("ws://127.0.0.1:9229/abc")));
        // Wall-clock bounds taken around the run; each stamp must fall inside them and never go
        // back, allowing a millisecond's slack.
        const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        const auto result = test::run_process({BRIMLY_INSPECTOR_BINARY, peer.address(), "--print-url"}, c.environment);
        const double after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        EXPECT_EQ(result.out, DEFAULT_LINES);
        EXPECT_EQ(result.exit_status, 0);

        std::vector<std::string> stages;
        double previous = before;
        std::istringstream err(result.err);
        for (std::string text; std::getline(err, text);) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(text, m, line)) << text;
            // Wall-clock seconds, in order, within the run.
            const double at = std::stod(m[1].str());
            EXPECT_GE(at, previous - 0.001);
            EXPECT_LE(at, after + 0.001);
            previous = at;
            stages.push_back(m[2].str());
        }
        EXPECT_EQ(stages, c.stages);
    }
}

#ifndef _WIN32
// The binary is copied alone into a folder named after this process, so the window module it loads
// is missing and parallel runs do not collide. Without --print-url it tries to open a window, yet
// the three lines come first. The error names the module path beside the copy, and the folder is
// removed before the checks.
TEST(LauncherRun, AMissingWindowModuleIsReportedAfterTheThreeLines) {
    // A program copied without the backend module it loads for the window.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("brimly-no-module-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / "brimly_inspector";
    std::filesystem::copy_file(BRIMLY_INSPECTOR_BINARY, program, std::filesystem::copy_options::overwrite_existing);

    LoopbackPeer peer(LoopbackPeer::reply_and_close(test::target_list_response("ws://127.0.0.1:9229/abc")));
    const auto result = test::run_process({program.string(), peer.address()}, NO_OVERRIDE);
    std::filesystem::remove_all(folder);

    EXPECT_EQ(result.out, DEFAULT_LINES);
    EXPECT_TRUE(result.err.starts_with("Error: failed to create inspector window\n\nCaused by:\n"
                                       "    cannot load the window module: "))
        << result.err;
    EXPECT_NE(result.err.find((folder / "libbrimly_inspector-gtk.so").string()), std::string::npos) << result.err;
    EXPECT_EQ(result.exit_status, 1);
}
#endif

}  // namespace
}  // namespace brimly
