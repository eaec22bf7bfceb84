// The real program's window under Xvfb with a bus of its own, attached to a live node: the
// frontend served from memory connects and pauses the script, a window manager's close request
// ends the run with status 0, and the scheme answers through the live web view.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "console_lines.hpp"
#include "live_session.hpp"
#include "node_inspector.hpp"
#include "node_scripts.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char SAVE_DIALOG[] = "Save download";

std::size_t count_lines(const std::string& text) {
    std::size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    return lines;
}

// `text` without the web process's GLib warnings about its buses and the blank lines before them.
std::string without_web_process_bus_warnings(const std::string& text) {
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + start, end - start);
        const bool bus_warning = (line.starts_with("** (process:") || line.starts_with("** (WebKitWebProcess:")) &&
                                 line.find("): WARNING **: ") != std::string_view::npos &&
                                 (line.find("connect to bus") != std::string_view::npos ||
                                  line.find("connect to a11y bus") != std::string_view::npos);
        if (line != "\n" && !bus_warning) kept.append(line);
        start = end;
    }
    return kept;
}

// Serves the outside page, prints what the page reports ("report ..."), and is itself the
// inspected script.
const std::string PAGE_SERVER_SCRIPT = std::string(REPORT_SERVER) + R"JS(
const page = `<!doctype html><title>outside</title><script>
const params = new URLSearchParams(location.search);
const report = (what) => fetch('/report?' + encodeURIComponent(what));
const probe = (name, src) => new Promise((done) => {
  const image = new Image();
  image.onload = () => done(name + ' loaded');
  image.onerror = () => done(name + ' failed');
  image.src = src;
});
(async () => {
  await report(await probe('bundle image', 'devtools://localhost/Images/3d-center.svg'));
  await report(await probe('missing image', 'devtools://localhost/Images/no-such-image.svg'));
  await report(window.open('/opened', '_blank') === null ? 'new window refused' : 'new window opened');
  if (params.get('then') === 'close') {
    await report('closing');
    window.close();
  } else if (params.get('then') === 'subframe') {
    // A subframe loading the frontend's HTTP form, and one that navigates itself there: neither
    // may take the whole view (where the frontend would attach).
    const direct = document.createElement('iframe');
    direct.src = 'http://devtools.localhost/?ws=' + params.get('ws');
    const inner = document.createElement('iframe');
    inner.src = '/inner?ws=' + params.get('ws');
    document.body.append(direct, inner);
    setTimeout(() => report('still on the page'), 5000);
  } else {
    await report('navigating');
    location.href = 'http://devtools.localhost/?ws=' + params.get('ws');
  }
})();
</script>`;
const inner = `<!doctype html><script>
location.href = 'http://devtools.localhost/?ws=' + new URLSearchParams(location.search).get('ws');
</script>`;
serve((request, response) => {
  if (request.url.startsWith('/opened')) console.error('report window opened');
  response.setHeader('Content-Type', 'text/html; charset=utf-8');
  response.end(request.url.startsWith('/inner') ? inner : page);
});
)JS";

// A page that at once navigates to an attachment named like a file the user already has.
constexpr char DOWNLOAD_BYTES[] = "bytes from the page\n";
const std::string DOWNLOAD_SERVER_SCRIPT = std::string(REPORT_SERVER) + R"JS(
serve((request, response) => {
  if (request.url === '/notes.txt') {
    console.error('report attachment served');
    response.setHeader('Content-Type', 'application/octet-stream');
    response.setHeader('Content-Disposition', 'attachment; filename="notes.txt"');
    response.end('bytes from the page\n');
    return;
  }
  response.setHeader('Content-Type', 'text/html; charset=utf-8');
  response.end('<!doctype html><title>download</title><script>location.href = "/notes.txt";</script>');
});
)JS";

class WindowLive : public WindowSessionTest {
protected:

    std::unique_ptr<NodeInspector> start_node(const std::string& script) {
        auto node = NodeInspector::start("127.0.0.1", script);
        EXPECT_TRUE(node) << "node did not start its inspector";
        return node;
    }

    Environment environment(const std::string& frontend_template = "") const {
        Environment env = window_environment(*display_, *bus_, data_home_);
        if (!frontend_template.empty()) {
            std::erase(env.unset, "BRIMLY_INSPECTOR_FRONTEND");
            env.set.emplace_back("BRIMLY_INSPECTOR_FRONTEND", frontend_template);
        }
        return env;
    }

    std::unique_ptr<CapturedProcess> launch(const NodeInspector& node, const Environment& env) const {
        return std::make_unique<CapturedProcess>(
            std::vector<std::string>{BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node.port())}, env);
    }

    // A window manager's close: the run ends with status 0 and has written only the three lines.
    // A web process started after one was killed may warn, from inside its sandbox, that it has
    // no session or accessibility bus: WebKit tears the dead process's bus proxy down as it
    // starts the next one, and the two race. Those lines are the web process's, not ours.
    void close_and_expect_clean_exit(CapturedProcess& inspector, bool web_process_restarted = false) {
        ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE)) << "no window titled " << WINDOW_TITLE;
        EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0) << inspector.err();
        EXPECT_EQ(web_process_restarted ? without_web_process_bus_warnings(inspector.err()) : inspector.err(), "");
        expect_three_lines(inspector);
    }

    // The same, where the run has written `err` to standard error on purpose.
    void close_and_expect_clean_exit_except(CapturedProcess& inspector, const std::string& err) {
        ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE)) << "no window titled " << WINDOW_TITLE;
        EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0) << inspector.err();
        EXPECT_EQ(inspector.err(), err);
        expect_three_lines(inspector);
    }

    static void expect_three_lines(CapturedProcess& inspector) {
        const std::string out = inspector.out();
        EXPECT_EQ(count_lines(out), 3u) << out;
        EXPECT_TRUE(out.starts_with("brimly_inspector: ")) << out;
    }
};

// The default address and the two other forms of the embedded frontend's address.
class WindowLiveAttach : public WindowLive, public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowLiveAttach, FrontendAttachesPausesTheScriptAndCloseEndsWithZero) {
    auto node = start_node(PAUSING_SCRIPT);
    ASSERT_TRUE(node);
    Environment env = environment(GetParam());
    // The locale of many servers and containers; the web view must still get a valid language.
    env.set.emplace_back("LANG", "C.UTF-8");
    env.unset.push_back("LC_ALL");
    env.unset.push_back("LC_MESSAGES");
    auto inspector = launch(*node, env);

    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT))
        << "the frontend never connected; program stderr: " << inspector->err();
    // Paused: the beat stops and stays stopped.
    ASSERT_TRUE(beat_stops(node->process(), ATTACH_TIMEOUT)) << "the script was never paused by the frontend";
    const long seen = last_beat(node->process());
    EXPECT_TRUE(inspector->running());

    close_and_expect_clean_exit(*inspector);
    // With the frontend gone the script runs on.
    EXPECT_TRUE(eventually([&] { return last_beat(node->process()) > seen; }, STEP_TIMEOUT));
}

std::string address_form_name(const ::testing::TestParamInfo<const char*>& info) {
    static constexpr const char* NAMES[] = {"Default", "NativeTemplate", "HttpFormBareRoot"};
    return NAMES[info.index];
}

INSTANTIATE_TEST_SUITE_P(AddressForms, WindowLiveAttach,
                         ::testing::Values("", "devtools://localhost/js_app.html?ws={ws}&v8only=true",
                                           "http://devtools.localhost/?ws={ws}"),
                         address_form_name);

std::unique_ptr<NodeInspector> start_page_server(std::string& port, const std::string& script = PAGE_SERVER_SCRIPT) {
    auto node = NodeInspector::start("127.0.0.1", script);
    if (!node) return nullptr;
    const auto served = served_port(node->process());
    if (!served) return nullptr;
    port = *served;
    return node;
}

TEST_F(WindowLive, OutsidePageLoadsAndTheSchemeStillAnswersUnderIt) {
    std::string port;
    auto node = start_page_server(port);
    ASSERT_TRUE(node);
    auto inspector = launch(*node, environment("http://127.0.0.1:" + port + "/outside.html?ws={ws}"));

    auto& reports = node->process();
    EXPECT_TRUE(reports.wait_for_stderr_line("report bundle image loaded", ATTACH_TIMEOUT)) << inspector->err();
    EXPECT_TRUE(reports.wait_for_stderr_line("report missing image failed", STEP_TIMEOUT));
    EXPECT_TRUE(reports.wait_for_stderr_line("report new window refused", STEP_TIMEOUT));
    // The page's own navigation to the HTTP form goes through the policy handler to the scheme,
    // whose root answers with js_app.html: the frontend connects.
    EXPECT_TRUE(reports.wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();
    EXPECT_EQ(node->process().stderr_text().find("report window opened"), std::string::npos);

    close_and_expect_clean_exit(*inspector);
}

TEST_F(WindowLive, PageCloseRemovesTheWebViewAndTheWindowStaysUntilItsCloseRequest) {
    std::string port;
    auto node = start_page_server(port);
    ASSERT_TRUE(node);
    auto inspector = launch(*node, environment("http://127.0.0.1:" + port + "/outside.html?then=close"));

    ASSERT_TRUE(node->process().wait_for_stderr_line("report closing", ATTACH_TIMEOUT)) << inspector->err();
    sleep(2);
    EXPECT_TRUE(inspector->running());
    EXPECT_TRUE(window_with_title_exists(display_->name(), WINDOW_TITLE));

    close_and_expect_clean_exit(*inspector);
}

TEST_F(WindowLive, SubframeNavigationsToTheHttpFormStayInTheirFrames) {
    std::string port;
    auto node = start_page_server(port);
    ASSERT_TRUE(node);
    auto inspector = launch(*node, environment("http://127.0.0.1:" + port + "/outside.html?then=subframe&ws={ws}"));

    ASSERT_TRUE(node->process().wait_for_stderr_line("report still on the page", ATTACH_TIMEOUT)) << inspector->err();
    EXPECT_EQ(node->process().stderr_text().find("Debugger attached."), std::string::npos);
    close_and_expect_clean_exit(*inspector);
}

// The web content processes of this launcher (a sandboxed one sits below bubblewrap).
std::vector<int> web_processes(const CapturedProcess& inspector) {
    return descendant_processes(inspector.pid(), "WebKitWebProces");
}

std::size_t thread_count(int pid) {
    std::error_code ec;
    const auto tasks = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
    return ec ? 0 : static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator{}));
}

std::size_t count_of(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

TEST_F(WindowLive, KilledWebProcessComesBackAndTheFrontendAttachesAgain) {
    auto node = start_node("setInterval(() => {}, 1000)");
    ASSERT_TRUE(node);
    auto inspector = launch(*node, environment());
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector->err();

    const auto killed = web_processes(*inspector);
    ASSERT_FALSE(killed.empty()) << "no web process below the launcher";
    for (const int pid : killed) kill(pid, SIGKILL);

    EXPECT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT))
        << "the frontend never came back; program stderr: " << inspector->err();
    for (const int pid : web_processes(*inspector)) EXPECT_EQ(std::count(killed.begin(), killed.end(), pid), 0);
    close_and_expect_clean_exit(*inspector, true);
}

TEST_F(WindowLive, WebProcessThatKeepsDyingIsGivenUpAndTheWindowStays) {
    auto node = start_node("setInterval(() => {}, 1000)");
    ASSERT_TRUE(node);
    auto inspector = launch(*node, environment());

    // The first process and each reload's, killed as soon as it runs WebKit's own threads (well
    // within the quick-failure time): three reloads that die at once, and then no more reloads.
    // Not sooner: a web process that dies before it has handed its id over to WebKit aborts the
    // program inside WebKit itself.
    std::vector<int> killed;
    std::vector<std::chrono::steady_clock::time_point> kill_times;
    for (int round = 0; round < 4; ++round) {
        std::vector<int> fresh;
        ASSERT_TRUE(eventually(
            [&] {
                fresh.clear();
                for (const int pid : web_processes(*inspector)) {
                    if (std::count(killed.begin(), killed.end(), pid) == 0) fresh.push_back(pid);
                }
                return !fresh.empty();
            },
            seconds(60)))
            << "no new web process in round " << round << "; program stderr: " << inspector->err();
        eventually(
            [&] {
                return std::all_of(fresh.begin(), fresh.end(), [](int pid) { return thread_count(pid) >= 8; });
            },
            STEP_TIMEOUT);
        for (const int pid : fresh) kill(pid, SIGKILL);
        kill_times.push_back(std::chrono::steady_clock::now());
        killed.insert(killed.end(), fresh.begin(), fresh.end());
    }

    const std::size_t attached = count_of(node->process().stderr_text(), "Debugger attached.");
    sleep(15);
    std::string rounds;
    for (const auto& at : kill_times) {
        rounds += " " + std::to_string(std::chrono::duration_cast<milliseconds>(at - kill_times.front()).count());
    }
    EXPECT_EQ(count_of(node->process().stderr_text(), "Debugger attached."), attached)
        << "the frontend was loaded again after giving up; killed at (ms):" << rounds;
    EXPECT_TRUE(inspector->running());
    EXPECT_TRUE(window_with_title_exists(display_->name(), WINDOW_TITLE));
    close_and_expect_clean_exit(*inspector, true);
}

TEST_F(WindowLive, WebViewThatCannotLoadTheAddressIsReportedAndTheWindowGoes) {
    auto node = start_node("setInterval(() => {}, 1000)");
    ASSERT_TRUE(node);
    auto inspector = launch(*node, environment("not an address {ws}"));

    ASSERT_EQ(inspector->wait_for_exit(EXIT_TIMEOUT), 1);
    EXPECT_EQ(count_lines(inspector->out()), 3u);
    const std::string err = inspector->err();
    EXPECT_TRUE(err.starts_with("Error: failed to create webview\n\nCaused by:\n"
                                "    the web view cannot load the address \"not an address 127.0.0.1:"))
        << err;
    EXPECT_EQ(count_lines(err), 4u) << err;
    EXPECT_FALSE(window_with_title_exists(display_->name(), WINDOW_TITLE));
}

// A page whose console and uncaught errors the web view's console forwarding must show.
const std::string CONSOLE_PAGE_SCRIPT = std::string(REPORT_SERVER) + R"JS(
const page = `<!doctype html><title>console</title><script>
console.log('plain', 42, {a: 1});
console.warn('bell \x07 escape \x1b[31m red');
setTimeout(() => { throw new TypeError('thrown later'); }, 0);
Promise.reject(new RangeError('never caught'));
setTimeout(() => fetch('/report?done'), 1000);
</script>`;
serve((request, response) => {
  response.setHeader('Content-Type', 'text/html; charset=utf-8');
  response.end(page);
});
)JS";

// With BRIMLY_INSPECTOR_WEB_CONSOLE set, each message and uncaught error is one line on standard
// error, the page's controls escaped; unset (or empty), the run writes nothing there.
class WindowLiveWebConsole : public WindowLive, public ::testing::WithParamInterface<const char*> {};

TEST_P(WindowLiveWebConsole, ConsoleAndUncaughtErrorsGoToStandardErrorOnlyWhenAsked) {
    std::string port;
    auto node = start_page_server(port, CONSOLE_PAGE_SCRIPT);
    ASSERT_TRUE(node);
    const std::string address = "http://127.0.0.1:" + port + "/console";
    Environment env = environment(address);
    if (GetParam() != nullptr) env.set.emplace_back("BRIMLY_INSPECTOR_WEB_CONSOLE", GetParam());
    auto inspector = launch(*node, env);
    ASSERT_TRUE(node->process().wait_for_stderr_line("report done", ATTACH_TIMEOUT)) << inspector->err();
    sleep(1);

    const bool asked = GetParam() != nullptr && *GetParam() != '\0';
    const std::string prefix = "brimly_inspector: web console: ";
    const std::string expected =
        !asked ? ""
               : prefix + "log plain 42 {\"a\":1} (" + address + ":2)\n" + prefix +
                     "warn bell \\u{7} escape \\u{1b}[31m red (" + address + ":3)\n" + prefix +
                     "unhandledrejection RangeError: never caught (" + address + ":5)\n" + prefix +
                     "uncaught TypeError: thrown later (" + address + ":4)\n";
    close_and_expect_clean_exit_except(*inspector, expected);
}

INSTANTIATE_TEST_SUITE_P(Variable, WindowLiveWebConsole, ::testing::Values("1", "", nullptr),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param == nullptr ? "Unset" : *info.param ? "Set" : "Empty");
                         });

// What the user does in the save dialog, and which file then holds the page's bytes.
struct DownloadCase {
    const char* name;
    // The user's folders name $HOME/Downloads; otherwise none is set, and $HOME/Downloads is
    // where the dialog opens too, as Chromium saves there.
    bool download_folder;
    std::vector<std::string> keys;
    const char* saved_as;  // in the folder the dialog opened in; null: no file gets the bytes
};

void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class WindowLiveDownload : public WindowLive, public ::testing::WithParamInterface<DownloadCase> {};

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::map<std::string, std::string> folder_contents(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        if (entry.is_regular_file()) files[entry.path().filename()] = file_text(entry.path());
    }
    return files;
}

TEST_P(WindowLiveDownload, DownloadAsksWhereAndNeverTouchesAFileUnasked) {
    const DownloadCase& c = GetParam();
    const std::filesystem::path home = data_home_ + "/home";
    const std::filesystem::path folder = home / "Downloads";
    std::filesystem::create_directories(folder);
    constexpr char OWN_NOTES[] = "the user's own notes\n";
    for (const auto& place : {home, folder}) std::ofstream(place / "notes.txt") << OWN_NOTES;
    std::filesystem::create_directories(data_home_ + "/config");
    if (c.download_folder) std::ofstream(data_home_ + "/config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
    const auto home_before = folder_contents(home);
    const auto folder_before = folder_contents(folder);

    std::string port;
    auto node = start_page_server(port, DOWNLOAD_SERVER_SCRIPT);
    ASSERT_TRUE(node);
    Environment env = environment("http://127.0.0.1:" + port + "/?ws={ws}");
    env.set.emplace_back("HOME", home.string());
    auto inspector = launch(*node, env);

    ASSERT_TRUE(node->process().wait_for_stderr_line("report attachment served", ATTACH_TIMEOUT)) << inspector->err();
    ASSERT_TRUE(eventually([&] { return window_with_title_exists(display_->name(), SAVE_DIALOG); }, STEP_TIMEOUT))
        << "no save dialog; program stderr: " << inspector->err();
    // The dialog waits; nothing has been written meanwhile.
    sleep(1);
    EXPECT_EQ(folder_contents(home), home_before);
    EXPECT_EQ(folder_contents(folder), folder_before);

    ASSERT_TRUE(send_keys(display_->name(), SAVE_DIALOG, c.keys));
    EXPECT_TRUE(eventually([&] { return !window_with_title_exists(display_->name(), SAVE_DIALOG); }, STEP_TIMEOUT))
        << "the dialog did not close";

    auto expected = folder_before;
    if (c.saved_as != nullptr) {
        expected[c.saved_as] = DOWNLOAD_BYTES;
        EXPECT_TRUE(eventually([&] { return folder_contents(folder) == expected; }, STEP_TIMEOUT));
    } else {
        sleep(2);
    }
    // Exactly the files there were, and the chosen one: nothing replaced unasked, nothing left over.
    EXPECT_EQ(folder_contents(folder), expected);
    EXPECT_EQ(folder_contents(home), home_before);
    EXPECT_TRUE(inspector->running());
    close_and_expect_clean_exit(*inspector);
}

INSTANTIATE_TEST_SUITE_P(
    SaveDialog, WindowLiveDownload,
    ::testing::Values(
        DownloadCase{"CancelledWithoutUserFolders", false, {"Escape"}, nullptr},
        DownloadCase{"NewNameInTheDownloadFolder", true, {"Control_L+a", "text:chosen.txt", "Return"}, "chosen.txt"},
        DownloadCase{"NewNameWithoutUserFolders", false, {"Control_L+a", "text:chosen.txt", "Return"}, "chosen.txt"},
        // The proposed name exists: accepting it asks first, and refusing returns to the dialog.
        DownloadCase{"ReplaceRefusedThenCancelled", false, {"Return", "pause", "Escape", "pause", "Escape"}, nullptr},
        DownloadCase{"ReplaceConfirmed", true, {"Return", "pause", "Alt_L+r"}, "notes.txt"}),
    [](const ::testing::TestParamInfo<DownloadCase>& info) { return std::string(info.param.name); });

TEST(WindowNoDisplay, FailsWithTheReportAfterTheThreeLines) {
    if (!NodeInspector::executable()) GTEST_SKIP() << "node is not installed";
    auto node = NodeInspector::start();
    ASSERT_TRUE(node);
    const std::string ws_target = node->websocket_url().substr(5);
    Environment env;
    env.unset = {"DISPLAY", "WAYLAND_DISPLAY", "BRIMLY_INSPECTOR_FRONTEND"};

    const auto result = run_process({BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node->port())}, env);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_TRUE(result.out.starts_with(target_lines(ws_target)))
        << result.out;
    EXPECT_EQ(count_lines(result.out), 3u);
    EXPECT_EQ(result.err,
              "Error: failed to create inspector window\n\nCaused by:\n"
              "    cannot open a display: neither WAYLAND_DISPLAY nor DISPLAY is set\n");
}

}  // namespace
}  // namespace brimly::test
