// A script that crashes while the window is attached through the program's hub, on each node
// this machine has: the Console keeps the crash's whole line (its name, message and stack), which
// the frontend fetches from node after the crash, while node waits for its debugger to go.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor_screen.hpp"
#include "live_session.hpp"
#include "node_cases.hpp"
#include "node_inspector.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

using std::chrono::seconds;

// Held at its start (--inspect-wait) until the frontend has its Console: the throw comes a little
// later, from a timer, as a late failure of a running program does.
constexpr char CRASHING_SCRIPT[] = R"JS(console.log('started');
setTimeout(function failLate() {
  throw new RangeError('fatal late failure');
}, 2000);
)JS";

class CrashWindow : public WindowSessionTest, public ::testing::WithParamInterface<NodeCase> {
protected:
    void SetUp() override {
        if (GetParam().path != nullptr && !std::filesystem::exists(GetParam().path)) {
            GTEST_SKIP() << GetParam().path << " is missing: scripts/setup.sh installs it";
        }
        WindowSessionTest::SetUp();
    }

    // The Console's whole text, as its menu's "Copy console" puts it on the clipboard: the menu
    // is opened below the messages, where it holds the console's own entries only (clear, clear
    // history, copy, save).
    std::optional<std::string> copied_console(const WindowFrame& frame) const {
        // The Console's tab first: the window opens on Sources.
        if (!click_at(display_->name(), frame.x + 120, frame.y + 13)) return std::nullopt;
        if (!click_at(display_->name(), frame.x + 300, frame.y + 450, 3)) return std::nullopt;
        sleep(1);
        if (!send_keys(display_->name(), WINDOW_TITLE, {"Down", "Down", "Down", "Return"})) return std::nullopt;
        return clipboard_text(display_->name());
    }
};

TEST_P(CrashWindow, TheCrashsNameMessageAndStackStayInTheConsole) {
    const std::string script = data_home_ + "/crash.js";
    std::ofstream(script) << CRASHING_SCRIPT;
    const std::vector<std::string> arguments{"--inspect-wait=127.0.0.1:0", script};
    auto node = GetParam().path != nullptr ? NodeInspector::start_node_at(GetParam().path, arguments)
                                           : NodeInspector::start_with(arguments);
    ASSERT_TRUE(node) << "node did not start its inspector";
    Environment env = window_environment(*display_, *bus_, data_home_);
    CapturedProcess inspector({BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node->port())}, env);
    ChildProcess& process = node->process();
    ASSERT_TRUE(process.wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector.err();
    ASSERT_TRUE(process.wait_for_stderr_line("Waiting for the debugger to disconnect...", ATTACH_TIMEOUT))
        << "the script never crashed\nnode: " << process.stderr_text();
    EXPECT_TRUE(process.wait_for_exit(seconds(30))) << "node still waits for its debugger";
    const auto frame = window_frame(display_->name(), WINDOW_TITLE);
    ASSERT_TRUE(frame);

    std::optional<std::string> text;
    const bool whole = eventually(
        [&] {
            text = copied_console(*frame);
            return text && text->find("RangeError: fatal late failure") != std::string::npos;
        },
        seconds(30));
    EXPECT_TRUE(whole) << "the Console holds: " << (text ? *text : "(no clipboard)") << "\n"
                       << keep_screenshot(take_screenshot(display_->name()), "crash_console") << "\n"
                       << inspector.err();
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Uncaught RangeError: fatal late failure"), std::string::npos) << *text;
    EXPECT_NE(text->find("at Timeout.failLate"), std::string::npos) << "no stack: " << *text;
    EXPECT_NE(text->find("crash.js:3"), std::string::npos) << "no stack: " << *text;
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0) << inspector.err();
}

INSTANTIATE_TEST_SUITE_P(Nodes, CrashWindow, ::testing::ValuesIn(NODES),
                         node_case_name);

}  // namespace
}  // namespace brimly::test
