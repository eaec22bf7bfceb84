#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"

// What a test of the real window needs around it: an X server, a session bus of its own, the
// launcher with both streams captured, and a window manager's close request.
//
// Sessions run side by side (ctest -j): each has its own display, bus, runtime and cache folders,
// so that nothing one session's processes find through the user's usual places (the
// accessibility bus under ~/.cache/at-spi, sockets in the runtime folder) belongs to another.
namespace brimly::test {

// Xvfb on a display number it has checked free itself (-displayfd), for as long as the object lives.
class VirtualDisplay {
public:
    static std::unique_ptr<VirtualDisplay> start();
    [[nodiscard]] const std::string& name() const noexcept { return name_; }  // ":N"

private:
    std::unique_ptr<ChildProcess> server_;
    std::string name_;
};

// A private dbus-daemon session bus, so that nothing reaches the machine's own. It listens in
// `home` and runs with home's runtime and cache folders (session_runtime_dir(), .../cache): what it
// starts on demand, such as the accessibility bus, puts its sockets there too.
class SessionBus {
public:
    static std::unique_ptr<SessionBus> start(const std::string& home);
    [[nodiscard]] const std::string& address() const noexcept { return address_; }

private:
    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

// A long-running child with standard output and standard error both kept whole.
class CapturedProcess {
public:
    CapturedProcess(const std::vector<std::string>& argv, const Environment& environment);
    ~CapturedProcess();
    CapturedProcess(const CapturedProcess&) = delete;
    CapturedProcess& operator=(const CapturedProcess&) = delete;

    // The exit status (or 128 + signal) once the process has ended within `timeout`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
    [[nodiscard]] bool running();
    [[nodiscard]] std::string out() const;
    [[nodiscard]] std::string err() const;
    [[nodiscard]] int pid() const noexcept { return pid_; }

private:
    int pid_ = -1;
    std::optional<int> status_;
    std::string directory_;
};

// The runtime folder (XDG_RUNTIME_DIR) of a session whose folders are under `home`, made private
// to the user (mode 0700), as the XDG base directory rules ask of it.
std::string session_runtime_dir(const std::string& home);

// The environment for the window: this display and bus, no Wayland, no accessibility bridge,
// data, cache, configuration and runtime folders of the test's own (under `data_home`, the one
// the bus was started with).
Environment window_environment(const VirtualDisplay& display, const SessionBus& bus, const std::string& data_home);

// Top-level windows on the display whose _NET_WM_NAME is `title`.
bool window_with_title_exists(const std::string& display, const std::string& title);
// Sends WM_DELETE_WINDOW, as a window manager's close button does; false when no such window.
bool request_window_close(const std::string& display, const std::string& title);

// The X id of the top-level window titled `title`, and where it is and how large.
struct WindowFrame {
    unsigned long id = 0;
    int x = 0;
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;

    friend bool operator==(const WindowFrame&, const WindowFrame&) = default;
};
std::optional<WindowFrame> window_frame(const std::string& display, const std::string& title);

// A window of the test's own, mapped and given the input focus, for as long as the object lives:
// the user working in another program.
class FocusHolder {
public:
    static std::unique_ptr<FocusHolder> start(const std::string& display);
    ~FocusHolder();
    FocusHolder(const FocusHolder&) = delete;
    FocusHolder& operator=(const FocusHolder&) = delete;
    // Whether the X server's input focus is on this window now.
    [[nodiscard]] bool has_focus() const;

private:
    FocusHolder() = default;
    void* display_ = nullptr;  // Display*
    unsigned long window_ = 0;
};

// Gives the keyboard focus to the top-level window titled `title` and sends each key through
// XTest, as a person at the keyboard would. A key is an X keysym name ("Escape", "Return",
// "period"), a chord joined with '+' ("Control_L+a"), "text:" and printable ASCII to type (with
// Shift where the keyboard needs it), or "pause" for a second in which the focus may move to a
// window that opened. False when no such window or a key has no keysym.
bool send_keys(const std::string& display, const std::string& title, const std::vector<std::string>& keys);

// Moves the pointer to (x, y) of the screen and clicks `button` there (1 left, 3 right) through
// XTest, as a person with a mouse would.
bool click_at(const std::string& display, int x, int y, unsigned button = 1);
// Right-clicks (x, y) until the screen right of the point and below its row changes, as a
// context menu opens there; false when none does.
bool open_context_menu(const std::string& display, int x, int y);
// Two left clicks at (x, y) within a double click's time, as a person double-clicks.
bool double_click_at(const std::string& display, int x, int y);

// The whole screen's pixels as 0xRRGGBB, row by row.
struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    [[nodiscard]] std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // As a binary PPM, for a person to look at when a test fails.
    bool save_ppm(const std::string& path) const;
};
std::optional<Screenshot> take_screenshot(const std::string& display);

// Where the running test keeps the screenshots of its failures: a folder of its own in the build
// tree, named after the test, so that runs side by side never write over each other's. A window
// test empties it as it starts, so it holds the last run's screenshots only.
std::filesystem::path screenshot_folder();

// The desktop clipboard's text (the CLIPBOARD selection as UTF-8), asked of its owner as a program
// that pastes asks; none when nobody owns it or the owner does not answer within two seconds.
std::optional<std::string> clipboard_text(const std::string& display);

// Drags `uri_list` (text/uri-list, lines ending in CR LF) from a window of the test's own and
// drops it on the top-level window titled `title` at (x, y) of the screen, through the XDND
// protocol as a file manager does. Whether the window took the drop and said it had finished.
bool drop_uri_list(const std::string& display, const std::string& title, int x, int y, const std::string& uri_list);

// Processes below `ancestor` whose command name begins with `name` (the kernel keeps 15 bytes).
std::vector<int> descendant_processes(int ancestor, const std::string& name);

// How long a window test waits for the frontend to attach (or for a page to report), and for the
// program to end once asked. Generous: a cold web process under ASan on a shared machine is slow.
// Speed is the benchmarks'.
inline constexpr std::chrono::seconds ATTACH_TIMEOUT{120};
inline constexpr std::chrono::seconds EXIT_TIMEOUT{60};
// How long one step waits for what it needs once the session runs: a server or node to say it
// listens, the window to show a box, a list or a painted row. A deadline only for what never
// comes, so as generous: on a machine loaded far beyond its cores a step that takes a second
// alone can take half a minute.
inline constexpr std::chrono::seconds STEP_TIMEOUT{60};

// Polls `condition` every 100 ms until it holds or `timeout` passes.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        struct timespec pause{0, 100'000'000};
        nanosleep(&pause, nullptr);
    }
}

// A window test's surroundings: node (the test is skipped without it), an X server, a bus and
// data and runtime folders of its own, gone with the test.
class WindowSessionTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<VirtualDisplay> display_;
    std::unique_ptr<SessionBus> bus_;
    std::string data_home_;
};

}  // namespace brimly::test
