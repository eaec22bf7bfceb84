// A command run under the program, in the real window under Xvfb with keys and clicks, on each
// node this machine has: every node process the command starts (and their worker threads) is
// attached in the one page and runs only once the page has it; a breakpoint clicked in one
// child's file pauses that child while the others go on; a `debugger;` on a child's first line
// pauses there with no key pressed, and runs on once the program is killed; npm itself is not
// debugged, its script's node is; the window outlives a command that ends by itself, and closing
// it ends whatever of the command still runs.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "editor_screen.hpp"
#include "live_session.hpp"
#include "node_cases.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

using std::chrono::seconds;

// The number after the last `label` in `text` (-1 before the first).
long last_count(const std::string& text, const std::string& label) {
    const std::size_t at = text.rfind(label);
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + label.size());
}

std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

bool alive(int pid) { return ::kill(pid, 0) == 0; }

class CommandWindow : public WindowSessionTest, public ::testing::WithParamInterface<NodeCase> {
protected:
    void SetUp() override {
        if (GetParam().path != nullptr && !std::filesystem::exists(GetParam().path)) {
            GTEST_SKIP() << GetParam().path << " is missing: scripts/setup.sh installs it";
        }
        WindowSessionTest::SetUp();
    }

    [[nodiscard]] std::string node() const { return GetParam().path != nullptr ? GetParam().path : "node"; }

    std::string write(const std::string& name, const std::string& text) const {
        const std::string path = data_home_ + "/" + name;
        std::ofstream(path) << text;
        return path;
    }

    // The program running `command` after "--".
    std::unique_ptr<CapturedProcess> run(const std::vector<std::string>& command, std::vector<std::string> own = {}) const {
        Environment env = window_environment(*display_, *bus_, data_home_);
        // The newest node's folder first: npm's script finds the same node.
        if (GetParam().path != nullptr) {
            env.set.emplace_back("PATH", std::filesystem::path(GetParam().path).parent_path().string() + ":" +
                                             std::string(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin"));
        }
        env.set.emplace_back("npm_config_update_notifier", "false");
        std::vector<std::string> argv{BRIMLY_INSPECTOR_BINARY};
        argv.insert(argv.end(), own.begin(), own.end());
        argv.emplace_back("--");
        argv.insert(argv.end(), command.begin(), command.end());
        return std::make_unique<CapturedProcess>(argv, env);
    }

    std::optional<WindowFrame> frame() const {
        std::optional<WindowFrame> found;
        eventually([&] { return (found = window_frame(display_->name(), WINDOW_TITLE)).has_value(); }, ATTACH_TIMEOUT);
        return found;
    }
};

// A parent that ticks and forks two children; the first starts a worker thread. Each writes its
// ticks to standard error, which is the program's: nothing of it runs before the page has it.
constexpr char PARENT[] = R"JS(const { fork } = require('child_process');
const path = require('path');
let ticks = 0;
setInterval(() => process.stderr.write('parent tick ' + (++ticks) + '\n'), 100);
fork(path.join(__dirname, 'first.js'));
fork(path.join(__dirname, 'second.js'));
)JS";
constexpr char FIRST_CHILD[] = R"JS(const { Worker } = require('worker_threads');
let ticks = 0;
setInterval(() => process.stderr.write('first tick ' + (++ticks) + '\n'), 100);
new Worker(require('path').join(__dirname, 'worker.js'));
)JS";
constexpr char WORKER[] = R"JS(let ticks = 0;
setInterval(() => process.stderr.write('worker tick ' + (++ticks) + '\n'), 100);
)JS";
constexpr char SECOND_CHILD[] = R"JS(let ticks = 0;
setInterval(function tick() {
  ticks += 1;
  process.stderr.write('second tick ' + ticks + '\n');
}, 100);
)JS";
constexpr std::size_t SECOND_LINES = 6;
constexpr std::size_t SECOND_TICK_LINE = 4;

TEST_P(CommandWindow, EveryProcessIsAttachedAndABreakpointInOneChildPausesOnlyThatChild) {
    const std::string parent = write("parent.js", PARENT);
    write("first.js", FIRST_CHILD);
    write("second.js", SECOND_CHILD);
    write("worker.js", WORKER);
    auto program = run({node(), parent});
    const auto window = frame();
    ASSERT_TRUE(window) << program->err();

    // Each main thread was held until the page had it (node says so once each), the worker until
    // the page attached to it too.
    for (const char* label : {"parent tick ", "first tick ", "second tick ", "worker tick "}) {
        ASSERT_TRUE(eventually([&] { return last_count(program->err(), label) > 0; }, ATTACH_TIMEOUT))
            << label << "never came\n" << program->err();
    }
    EXPECT_EQ(occurrences(program->err(), "Debugger attached."), 3u) << program->err();
    const std::vector<int> nodes = descendant_processes(program->pid(), "node");
    EXPECT_GE(nodes.size(), 3u);

    const OpenedScript opened = open_with_quick_open(display_->name(), WINDOW_TITLE, *window, "second.js", SECOND_LINES,
                                                     seconds(90), "command_second_js");
    ASSERT_EQ(opened.fault, "") << program->err();
    const LineNumber target = opened.lines[SECOND_TICK_LINE - 1];
    ASSERT_TRUE(click_at(display_->name(), target.x, target.y));
    long seen = -2;
    const bool stopped = eventually(
        [&] {
            const long now = last_count(program->err(), "second tick ");
            if (now != seen) {
                seen = now;
                return false;
            }
            sleep(2);
            return last_count(program->err(), "second tick ") == seen;
        },
        seconds(60));
    ASSERT_TRUE(stopped) << "the second child never paused\n" << program->err();
    const long parent_ticks = last_count(program->err(), "parent tick ");
    const long first_ticks = last_count(program->err(), "first tick ");
    EXPECT_TRUE(eventually(
        [&] {
            return last_count(program->err(), "parent tick ") > parent_ticks &&
                   last_count(program->err(), "first tick ") > first_ticks;
        },
        seconds(30)))
        << "the parent or the other child stopped too";
    EXPECT_EQ(execution_line_fault(display_->name(), *window, opened.lines, SECOND_TICK_LINE, "command_second_paused"), "");

    // Closing the window ends the whole command, the paused child and all.
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(program->wait_for_exit(EXIT_TIMEOUT), 0) << program->err();
    for (const int pid : nodes) EXPECT_FALSE(alive(pid)) << "node " << pid << " is left";
}

// A child whose first line is a `debugger;` statement pauses there, with no key pressed: the
// page had set everything up before the child ran a line.
constexpr char PARENT_OF_PAUSER[] = R"JS(let ticks = 0;
setInterval(() => process.stderr.write('parent tick ' + (++ticks) + '\n'), 100);
require('child_process').fork(require('path').join(__dirname, 'pauser.js'));
)JS";
constexpr char PAUSER[] = R"JS(debugger;
process.stderr.write('pauser ran\n');
setInterval(() => {}, 1000);
)JS";
constexpr std::size_t PAUSER_LINES = 4;

TEST_P(CommandWindow, ADebuggerStatementOnAChildsFirstLinePausesThere) {
    const std::string parent = write("parent.js", PARENT_OF_PAUSER);
    write("pauser.js", PAUSER);
    auto program = run({node(), parent});
    const auto window = frame();
    ASSERT_TRUE(window) << program->err();
    ASSERT_TRUE(eventually([&] { return occurrences(program->err(), "Debugger attached.") == 2; }, ATTACH_TIMEOUT))
        << program->err();
    // The editor shows the child's file, paused at its first line.
    std::vector<LineNumber> lines;
    std::optional<Screenshot> shot;
    const bool shown = eventually(
        [&] {
            shot = take_screenshot(display_->name());
            if (shot) lines = line_numbers(*shot, *window);
            return lines.size() == PAUSER_LINES;
        },
        seconds(60));
    ASSERT_TRUE(shown) << lines.size() << " lines; " << keep_screenshot(shot, "command_pauser") << "\n" << program->err();
    EXPECT_EQ(execution_line_fault(display_->name(), *window, lines, 1, "command_pauser_paused"), "");
    const long parent_ticks = last_count(program->err(), "parent tick ");
    EXPECT_TRUE(eventually([&] { return last_count(program->err(), "parent tick ") > parent_ticks; }, seconds(30)));
    EXPECT_EQ(program->err().find("pauser ran"), std::string::npos);

    // F8 lets it go on.
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"F8"}));
    EXPECT_TRUE(eventually([&] { return program->err().find("pauser ran") != std::string::npos; }, seconds(30)));
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(program->wait_for_exit(EXIT_TIMEOUT), 0) << program->err();
}

// A `kill -9` of the program leaves none of the command's processes stopped: the paused child's
// connection ends with the program, and node runs on as when a DevTools window goes.
TEST_P(CommandWindow, AfterTheProgramIsKilledTheCommandsProcessesRunOn) {
    const std::string parent = write("parent.js", PARENT_OF_PAUSER);
    write("pauser.js", PAUSER);
    auto program = run({node(), parent});
    const auto window = frame();
    ASSERT_TRUE(window) << program->err();
    std::vector<LineNumber> lines;
    std::optional<Screenshot> shot;
    ASSERT_TRUE(eventually(
        [&] {
            shot = take_screenshot(display_->name());
            if (shot) lines = line_numbers(*shot, *window);
            return lines.size() == PAUSER_LINES;
        },
        seconds(60)))
        << keep_screenshot(shot, "command_killed_pauser") << "\n" << program->err();
    ASSERT_EQ(execution_line_fault(display_->name(), *window, lines, 1, "command_killed_paused"), "");
    const std::vector<int> nodes = descendant_processes(program->pid(), "node");
    ASSERT_EQ(program->err().find("pauser ran"), std::string::npos);

    ASSERT_EQ(::kill(program->pid(), SIGKILL), 0);
    EXPECT_TRUE(program->wait_for_exit(EXIT_TIMEOUT).has_value());
    EXPECT_TRUE(eventually([&] { return program->err().find("pauser ran") != std::string::npos; }, ATTACH_TIMEOUT))
        << program->err();
    const long parent_ticks = last_count(program->err(), "parent tick ");
    EXPECT_TRUE(eventually([&] { return last_count(program->err(), "parent tick ") > parent_ticks; }, seconds(30)));
    // The command outlived the program: the test ends it.
    for (const int pid : nodes) ::kill(pid, SIGKILL);
}

// npm's own node is not debugged: only the node its script runs is attached, and runs once the
// page has it. Then the command ends by itself: the window stays, the program says how it ended,
// and its own status is the command's once the window is closed.
TEST_P(CommandWindow, NpmsScriptIsAttachedNotNpmAndTheWindowOutlivesTheCommand) {
    write("package.json", R"({"name":"app","version":"1.0.0","private":true,"scripts":{"start":"node app.js"}})");
    write("app.js", "process.stderr.write('app ran\\n');\nsetTimeout(() => { process.exitCode = 3; }, 500);\n");
    auto program = run({"npm", "--prefix", data_home_, "--silent", "run", "start"});
    const auto window = frame();
    ASSERT_TRUE(window) << program->err();
    ASSERT_TRUE(eventually([&] { return program->err().find("app ran") != std::string::npos; }, ATTACH_TIMEOUT))
        << program->err();
    EXPECT_EQ(occurrences(program->err(), "Debugger attached."), 1u) << program->err();
    ASSERT_TRUE(eventually(
        [&] { return program->out().find("brimly_inspector: the command exited with status 3\n") != std::string::npos; },
        ATTACH_TIMEOUT))
        << program->out() << program->err();
    EXPECT_TRUE(program->running());
    EXPECT_TRUE(window_with_title_exists(display_->name(), WINDOW_TITLE));
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(program->wait_for_exit(EXIT_TIMEOUT), 3) << program->err();
}

INSTANTIATE_TEST_SUITE_P(Nodes, CommandWindow, ::testing::ValuesIn(NODES),
                         node_case_name);

}  // namespace
}  // namespace brimly::test
