// A TypeScript build debugged in the real window under Xvfb, against a live node: the source map
// and the TypeScript source are read from disk at their file:// addresses, Ctrl+P opens app.ts, a
// breakpoint clicked in it pauses the compiled code on its TypeScript line; no other page or
// frame of the view reads a file; and a target naming many large maps and pseudo-files cannot
// make the window hold the reads' memory, read the kernel's files, or outlive its close.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "editor_screen.hpp"
#include "live_session.hpp"
#include "node_inspector.hpp"
#include "node_scripts.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

// What tsc writes for src/app.ts with "sourceMap": true, laid out so that the lines differ: the
// helper at the top shifts every line of the compiled file, and the TypeScript line 8 is
// JavaScript line 19, while JavaScript line 8 sits in a helper nothing calls.
constexpr char APP_TS[] = R"TS(// The order book of a small shop, in TypeScript.
interface Order { id: number; total: number }
const orders: Order[] = [{ id: 1, total: 12.5 }, { id: 2, total: 30 }];
let rounds: number = 0;
function invoiceTotal(list: Order[]): number {
  let sum: number = 0;
  for (const order of list) sum += order.total;
  rounds += 1;
  return sum;
}
setInterval(() => console.error('total ' + invoiceTotal(orders) + ' round ' + rounds), 200);
)TS";

constexpr char APP_JS[] = R"JS("use strict";
var __assign = (this && this.__assign) || function () {
    __assign = Object.assign || function(t) {
        for (var s, i = 1, n = arguments.length; i < n; i++) {
            s = arguments[i];
            for (var p in s) if (Object.prototype.hasOwnProperty.call(s, p))
                t[p] = s[p];
        }
        return t;
    };
    return __assign.apply(this, arguments);
};
const orders = [{ id: 1, total: 12.5 }, { id: 2, total: 30 }];
let rounds = 0;
function invoiceTotal(list) {
    let sum = 0;
    for (const order of list)
        sum += order.total;
    rounds += 1;
    return sum;
}
setInterval(() => console.error('total ' + invoiceTotal(orders) + ' round ' + rounds), 200);
//# sourceMappingURL=app.js.map
)JS";

// JavaScript lines 13 to 22 to TypeScript lines 3 to 11 (one segment at each line's first
// statement, in base64 VLQ; node's own module.SourceMap reads it so).
constexpr char APP_JS_MAP[] =
    R"({"version":3,"file":"app.js","sourceRoot":"","sources":["../src/app.ts"],"names":[],)"
    R"("mappings":";;;;;;;;;;;;AAEA;AACA;AACA;IACE;IACA;QAA0B;IAC1B;IACA;AACF;AACA"})";

// The lines the editor numbers for app.ts (its last, after the final newline, is empty), and the
// one whose number the user clicks.
constexpr std::size_t APP_TS_LINES = 12;
constexpr std::size_t BREAKPOINT_LINE = 8;

void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Which of some files any process has opened since the watch began.
class OpenWatch {
public:
    explicit OpenWatch(const std::vector<fs::path>& files) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        for (const auto& file : files) watched_[inotify_add_watch(fd_, file.c_str(), IN_OPEN)] = file;
    }
    ~OpenWatch() { close(fd_); }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool opened(const fs::path& file) {
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(fd_, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                opened_.insert(watched_[event->wd]);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return opened_.contains(file);
    }

private:
    int fd_;
    std::map<int, fs::path> watched_;
    std::set<fs::path> opened_;
};

class WindowLocalFiles : public WindowSessionTest {
protected:
    void SetUp() override {
        WindowSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A blank and letters outside ASCII: the addresses arrive percent-encoded.
        project_ = fs::path(data_home_) / "shop ünï";
        app_ts_ = project_ / "src" / "app.ts";
        app_js_ = project_ / "dist" / "app.js";
        map_ = project_ / "dist" / "app.js.map";
        secret_ = project_ / "secret.txt";
    }

    void write_project() const {
        write_file(app_ts_, APP_TS);
        write_file(app_js_, APP_JS);
        write_file(map_, APP_JS_MAP);
        write_file(secret_, "the user's secret\n");
    }

    [[nodiscard]] Environment environment(const std::string& frontend_template = "") const {
        Environment env = window_environment(*display_, *bus_, data_home_);
        if (!frontend_template.empty()) {
            std::erase(env.unset, "BRIMLY_INSPECTOR_FRONTEND");
            env.set.emplace_back("BRIMLY_INSPECTOR_FRONTEND", frontend_template);
        }
        return env;
    }

    std::unique_ptr<CapturedProcess> launch(const NodeInspector& node, const std::string& frontend_template = "") const {
        return std::make_unique<CapturedProcess>(
            std::vector<std::string>{BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node.port())},
            environment(frontend_template));
    }

    void close_and_expect_clean_exit(CapturedProcess& inspector) const {
        ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
        EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0) << inspector.err();
        EXPECT_EQ(inspector.err(), "");
    }

    fs::path project_, app_ts_, app_js_, map_, secret_;
};

TEST_F(WindowLocalFiles, SourceMapLoadsFromDiskAndCtrlPOpensTheTypeScriptSource) {
    write_project();
    OpenWatch watch({map_, app_ts_, secret_});
    auto node = NodeInspector::start_with({"--inspect=127.0.0.1:0", app_js_.string()});
    ASSERT_TRUE(node);
    auto inspector = launch(*node);
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();

    // Node itself never reads the map (it runs without --enable-source-maps): the frontend did.
    ASSERT_TRUE(eventually([&] { return watch.opened(map_); }, seconds(60)))
        << "the source map was never read; program stderr: " << inspector->err();
    // The source is read when it is shown, not before.
    sleep(2);
    EXPECT_FALSE(watch.opened(app_ts_));

    // Quick open offers app.ts; opening it reads it from disk.
    const auto frame = window_frame(display_->name(), WINDOW_TITLE);
    ASSERT_TRUE(frame);
    const OpenedScript opened = open_with_quick_open(display_->name(), WINDOW_TITLE, *frame, "app.ts", APP_TS_LINES,
                                                     seconds(90), "app_ts_shown");
    EXPECT_EQ(opened.fault, "") << inspector->err();
    EXPECT_TRUE(watch.opened(app_ts_)) << "app.ts was never read; program stderr: " << inspector->err();
    EXPECT_FALSE(watch.opened(secret_));
    EXPECT_TRUE(inspector->running());
    close_and_expect_clean_exit(*inspector);
}

TEST_F(WindowLocalFiles, BreakpointClickedInTheTypeScriptSourcePausesTheCompiledScript) {
    // The user opens app.ts and clicks the line number of TypeScript line 8, which the map gives as
    // JavaScript line 19. JavaScript line 8 is in a helper nothing calls: the script pauses only
    // when the breakpoint went through the map.
    write_project();
    auto node = NodeInspector::start_with({"--inspect=127.0.0.1:0", app_js_.string()});
    ASSERT_TRUE(node);
    auto inspector = launch(*node);
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
    const auto frame = window_frame(display_->name(), WINDOW_TITLE);
    ASSERT_TRUE(frame);

    const OpenedScript opened = open_with_quick_open(display_->name(), WINDOW_TITLE, *frame, "app.ts", APP_TS_LINES,
                                                     seconds(90), "app_ts_opened");
    ASSERT_EQ(opened.fault, "") << inspector->err();
    const std::vector<LineNumber>& lines = opened.lines;
    EXPECT_GT(last_count(node->process(), "round "), 0);

    const LineNumber target = lines[BREAKPOINT_LINE - 1];
    ASSERT_EQ(set_breakpoint_with_a_click(display_->name(), *frame, target, "app_ts_breakpoint"), "") << inspector->err();
    ASSERT_TRUE(count_stops(node->process(), "round ", seconds(60)))
        << "the script never paused\n" << inspector->err();

    // Paused on the TypeScript line: its row is painted, no other is.
    EXPECT_EQ(execution_line_fault(display_->name(), *frame, lines, BREAKPOINT_LINE, "app_ts_paused"), "");
    close_and_expect_clean_exit(*inspector);
}

// The outside page tries every road to a file: the handler, the bridge's own events, fetch; and
// holds the embedded frontend in a subframe, which attaches but is no top frame.
const std::string HOSTILE_SERVER_SCRIPT = std::string(REPORT_SERVER) + R"JS(
const page = `<!doctype html><title>outside</title><script>
const params = new URLSearchParams(location.search);
const report = (what) => fetch('/report?' + encodeURIComponent(what));
(async () => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  await report('handler ' + (handlers && handlers.brimlyPage ? 'present' : 'absent'));
  let answers = 0;
  document.addEventListener('brimly-page-answer', () => { answers += 1; });
  document.dispatchEvent(new CustomEvent('brimly-page-request',
                                         { detail: 'brimly-local-file 1 d0c ' + params.get('secret') }));
  try {
    const response = await fetch(params.get('secret'));
    await report('fetch read ' + (await response.text()));
  } catch (error) {
    await report('fetch failed');
  }
  const frame = document.createElement('iframe');
  frame.src = 'devtools://localhost/js_app.html?ws=' + params.get('ws');
  document.body.append(frame);
  setTimeout(() => report('bridge answers ' + answers), 3000);
})();
</script>`;
serve((request, response) => {
  response.setHeader('Content-Type', 'text/html; charset=utf-8');
  response.end(page);
});
)JS";

std::string file_address(const fs::path& path) {
    std::string address = "file://";
    for (const char c : path.string()) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || std::string_view("/._-").find(c) != std::string_view::npos) {
            address.push_back(c);
        } else {
            static constexpr char HEX[] = "0123456789ABCDEF";
            address += {'%', HEX[byte >> 4], HEX[byte & 15]};
        }
    }
    return address;
}

std::string query_encoded(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0) {
            out.push_back(c);
        } else {
            static constexpr char HEX[] = "0123456789ABCDEF";
            out += {'%', HEX[byte >> 4], HEX[byte & 15]};
        }
    }
    return out;
}

TEST_F(WindowLocalFiles, OutsidePageAndTheFrontendInItsSubframeReadNoFile) {
    write_project();
    OpenWatch watch({map_, app_ts_, secret_});
    // The page's server runs the compiled script too, so the target has a map to read.
    const std::string script = HOSTILE_SERVER_SCRIPT + "require('" + app_js_.string() + "');\n";
    auto node = NodeInspector::start_with({"--inspect=127.0.0.1:0", "-e", script});
    ASSERT_TRUE(node);
    const auto port = served_port(node->process());
    ASSERT_TRUE(port);
    auto inspector = launch(*node, "http://127.0.0.1:" + *port + "/outside.html?ws={ws}&secret=" +
                                       query_encoded(file_address(secret_)));

    auto& reports = node->process();
    EXPECT_TRUE(reports.wait_for_stderr_line("report handler absent", ATTACH_TIMEOUT)) << inspector->err();
    EXPECT_TRUE(reports.wait_for_stderr_line("report fetch failed", STEP_TIMEOUT));
    // The frontend's browser-check alert is dropped on the page the program loaded, which holds
    // the frontend in its subframe: nothing waits for a user to dismiss it.
    EXPECT_TRUE(reports.wait_for_stderr_line("report bridge answers 0", STEP_TIMEOUT));
    // The frontend in the subframe attaches and sees the script and its map's address, but
    // nothing reads the map for it.
    EXPECT_TRUE(eventually([&] { return reports.stderr_text().find("Debugger attached.") != std::string::npos; },
                           ATTACH_TIMEOUT));
    sleep(5);
    EXPECT_FALSE(watch.opened(map_));
    EXPECT_FALSE(watch.opened(app_ts_));
    EXPECT_FALSE(watch.opened(secret_));
    EXPECT_EQ(reports.stderr_text().find("report fetch read"), std::string::npos);
    close_and_expect_clean_exit(*inspector);
}

// The most memory the process has held (VmHWM), in bytes; none once it is gone.
std::optional<std::uint64_t> peak_memory(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    }
    return std::nullopt;
}

TEST_F(WindowLocalFiles, ManyLargeMapsAndPseudoFilesAreReadBoundedAndTheWindowStillClosesAtOnce) {
    // Twenty scripts, each naming a map of 31 MiB of its own (sparse: no disk is spent), and
    // five naming files of the kernel's, which must never be read.
    constexpr int MAPS = 20;
    constexpr std::uintmax_t MAP_BYTES = 31ull * 1024 * 1024;
    std::string script = "const vm = require('vm');\n";
    std::vector<fs::path> maps;
    for (int i = 0; i < MAPS; ++i) {
        maps.push_back(project_ / ("big" + std::to_string(i) + ".js.map"));
        write_file(maps.back(), "");
        fs::resize_file(maps.back(), MAP_BYTES);
    }
    std::vector<std::string> named;
    for (const auto& map : maps) named.push_back(file_address(map));
    for (const char* pseudo : {"/proc/kmsg", "/proc/self/environ", "/proc/self/pagemap", "/sys/kernel/notes"}) {
        named.emplace_back(std::string("file://") + pseudo);
    }
    for (std::size_t i = 0; i < named.size(); ++i) {
        script += "vm.runInThisContext('globalThis.f" + std::to_string(i) + " = () => " + std::to_string(i) +
                  ";\\n//# sourceMappingURL=" + named[i] + "', {filename: '/hostile/script" + std::to_string(i) +
                  ".js'});\n";
    }
    script += "setInterval(() => console.error('beat'), 200);\n";
    OpenWatch watch(maps);

    auto node = NodeInspector::start_with({"--inspect=127.0.0.1:0", "-e", script});
    ASSERT_TRUE(node);
    auto inspector = launch(*node);
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
    ASSERT_TRUE(eventually([&] { return watch.opened(maps.front()) || watch.opened(maps.back()); }, seconds(60)))
        << "no map was read; program stderr: " << inspector->err();

    // While the maps are read, the program's own memory stays near the bridge's budget (256 MiB
    // of bytes read, answers and the web view's copies of them) above the window's own, about
    // 150 MiB; without the budget it passed a gigabyte.
    std::uint64_t peak = 0;
    for (int i = 0; i < 20; ++i) {
        peak = std::max(peak, peak_memory(inspector->pid()).value_or(0));
        sleep(1);
    }
    std::printf("[ figures  ] program peak %.0f MiB while %d maps of 31 MiB are read\n",
                static_cast<double>(peak) / (1024 * 1024), MAPS);
#if defined(__SANITIZE_ADDRESS__)
    // AddressSanitizer keeps freed memory back (its quarantine, 256 MiB) before it is used again.
    constexpr std::uint64_t SLACK = 256ull * 1024 * 1024;
#else
    constexpr std::uint64_t SLACK = 0;
#endif
    EXPECT_LT(peak, 600ull * 1024 * 1024 + SLACK);

    // Closing ends the program whatever reads are in flight.
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector->wait_for_exit(EXIT_TIMEOUT), 0) << inspector->err();
    std::printf("[ figures  ] close to exit %.2f s\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
    EXPECT_EQ(inspector->err(), "");
}

}  // namespace
}  // namespace brimly::test
