#include "live_session.hpp"
#include "node_inspector.hpp"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace brimly::test {

namespace {

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every window below `parent` (no window manager reparents here, but look deep anyway).
bool find_titled(Display* display, Window parent, Atom name_atom, Atom utf8, const std::string& title, Window& found) {
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, parent, &root, &up, &children, &count) == 0) return false;
    bool hit = false;
    for (unsigned i = 0; i < count && !hit; ++i) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(display, children[i], name_atom, 0, 256, False, utf8, &type, &format, &items, &after,
                               &value) == Success &&
            value != nullptr) {
            hit = std::string(reinterpret_cast<char*>(value), items) == title;
            XFree(value);
        }
        if (hit) {
            found = children[i];
        } else {
            hit = find_titled(display, children[i], name_atom, utf8, title, found);
        }
    }
    if (children != nullptr) XFree(children);
    return hit;
}

std::optional<Window> titled_window(Display* display, const std::string& title) {
    Window found = 0;
    const Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    if (!find_titled(display, DefaultRootWindow(display), name_atom, utf8, title, found)) return std::nullopt;
    return found;
}

// Whether both of the display's sockets, the abstract one that clients try first and the file
// that WebKit's sandbox binds, lead to the server `pid`. Xvfb -displayfd writes no lock file and
// unlinks whatever file is at its path before binding its own; a server of the same number that
// is still exiting unlinks that path once more as it closes, so a display can be answered by
// another server or lose its file while its own server runs.
bool serves_display(int pid, int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    for (const bool abstract : {true, false}) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.data(), path.size());
        const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (abstract ? 1 : 0));
        ucred peer{};
        socklen_t peer_size = sizeof peer;
        const bool ours = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                          getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) == 0 && peer.pid == pid;
        close(fd);
        if (!ours) return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<VirtualDisplay> VirtualDisplay::start() {
    // A display that turns out not to be this server's own is given up and another one started.
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto display = std::unique_ptr<VirtualDisplay>(new VirtualDisplay);
        // Xvfb picks a free display itself and writes its number to standard error once it
        // listens. -noreset: by default the server resets whenever its last client leaves (the
        // check below, every poll of a test before the program has connected), compiling its
        // keymap again each time, and a reset that fails ends the server under the test.
        display->server_ = std::make_unique<ChildProcess>(std::vector<std::string>{
            "Xvfb", "-displayfd", "2", "-noreset", "-nolisten", "tcp", "-screen", "0", "1280x800x24"});
        if (!display->server_->started()) return nullptr;
        std::optional<int> number;
        const auto deadline = std::chrono::steady_clock::now() + STEP_TIMEOUT;
        while (!number) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return nullptr;
            const auto line = display->server_->wait_for_stderr_line("", left);
            if (!line) return nullptr;
            if (!line->empty() && line->find_first_not_of("0123456789") == std::string::npos) number = std::stoi(*line);
        }
        display->name_ = ":" + std::to_string(*number);
        const bool up = eventually(
            [&] {
                Display* d = XOpenDisplay(display->name_.c_str());
                if (d != nullptr) XCloseDisplay(d);
                return d != nullptr;
            },
            STEP_TIMEOUT);
        if (!up) return nullptr;
        if (serves_display(display->server_->pid(), *number)) return display;
    }
    return nullptr;
}

std::string session_runtime_dir(const std::string& home) {
    const std::string dir = home + "/runtime";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    return dir;
}

std::unique_ptr<SessionBus> SessionBus::start(const std::string& home) {
    auto bus = std::unique_ptr<SessionBus>(new SessionBus);
    // The session configuration's own address is a socket in /tmp; this one is the session's.
    Environment environment;
    environment.set = {{"XDG_RUNTIME_DIR", session_runtime_dir(home)}, {"XDG_CACHE_HOME", home + "/cache"}};
    bus->daemon_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + home + "/bus",
                                 "--print-address=2"},
        environment);
    const auto line = bus->daemon_->wait_for_stderr_line("unix:", STEP_TIMEOUT);
    if (!line) return nullptr;
    bus->address_ = line->substr(line->find("unix:"));
    return bus;
}

CapturedProcess::CapturedProcess(const std::vector<std::string>& argv, const Environment& environment) {
    char pattern[] = "/tmp/brimly_window_test_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    directory_ = pattern;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, (directory_ + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, (directory_ + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_environment(environment);
    std::vector<char*> arg_ptrs;
    for (auto& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);
    std::vector<char*> env_ptrs;
    for (auto& e : env) env_ptrs.push_back(e.data());
    env_ptrs.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_ptrs.data(), env_ptrs.data()) == 0) pid_ = pid;
    posix_spawn_file_actions_destroy(&actions);
}

CapturedProcess::~CapturedProcess() {
    if (running()) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (!directory_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(directory_, ec);
    }
}

bool CapturedProcess::running() {
    if (pid_ <= 0 || status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        status_ = decode_status(status);
        return false;
    }
    return true;
}

std::optional<int> CapturedProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    eventually([&] { return !running(); }, timeout);
    return status_;
}

std::string CapturedProcess::out() const { return read_file(directory_ + "/out"); }
std::string CapturedProcess::err() const { return read_file(directory_ + "/err"); }

Environment window_environment(const VirtualDisplay& display, const SessionBus& bus, const std::string& data_home) {
    Environment environment;
    environment.set = {
        {"DISPLAY", display.name()},
        {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
        {"NO_AT_BRIDGE", "1"},
        {"XDG_DATA_HOME", data_home + "/data"},
        {"XDG_CACHE_HOME", data_home + "/cache"},
        {"XDG_CONFIG_HOME", data_home + "/config"},
        {"XDG_RUNTIME_DIR", session_runtime_dir(data_home)},
    };
    environment.unset = {"WAYLAND_DISPLAY", "BRIMLY_INSPECTOR_FRONTEND"};
    return environment;
}

bool window_with_title_exists(const std::string& display_name, const std::string& title) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    const bool found = titled_window(display, title).has_value();
    XCloseDisplay(display);
    return found;
}

bool request_window_close(const std::string& display_name, const std::string& title) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    const auto window = titled_window(display, title);
    if (window) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = *window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, *window, False, NoEventMask, &event);
        XSync(display, False);
    }
    XCloseDisplay(display);
    return window.has_value();
}

std::optional<WindowFrame> window_frame(const std::string& display_name, const std::string& title) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return std::nullopt;
    std::optional<WindowFrame> frame;
    if (const auto window = titled_window(display, title)) {
        Window root = 0;
        Window child = 0;
        int x = 0;
        int y = 0;
        unsigned width = 0;
        unsigned height = 0;
        unsigned border = 0;
        unsigned depth = 0;
        if (XGetGeometry(display, *window, &root, &x, &y, &width, &height, &border, &depth) != 0 &&
            XTranslateCoordinates(display, *window, root, 0, 0, &x, &y, &child) != 0) {
            frame = WindowFrame{*window, x, y, width, height};
        }
    }
    XCloseDisplay(display);
    return frame;
}

std::unique_ptr<FocusHolder> FocusHolder::start(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return nullptr;
    auto holder = std::unique_ptr<FocusHolder>(new FocusHolder);
    holder->display_ = display;
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 900, 500, 200, 150, 0, 0, 0);
    holder->window_ = window;
    XStoreName(display, window, "another program");
    XMapRaised(display, window);
    XSync(display, False);
    // Mapped windows only take the focus once the server has made them viewable.
    const bool focused = eventually(
        [&] {
            XSetInputFocus(display, window, RevertToParent, CurrentTime);
            XSync(display, False);
            return holder->has_focus();
        },
        STEP_TIMEOUT);
    return focused ? std::move(holder) : nullptr;
}

FocusHolder::~FocusHolder() {
    if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

bool FocusHolder::has_focus() const {
    auto* display = static_cast<Display*>(display_);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    return focus == window_;
}

namespace {

// Presses the keys of one chord in order and releases them in reverse.
bool send_chord(Display* display, const std::vector<KeySym>& chord) {
    std::vector<KeyCode> codes;
    for (const KeySym sym : chord) {
        const KeyCode code = XKeysymToKeycode(display, sym);
        if (code == 0) return false;
        codes.push_back(code);
    }
    for (const KeyCode code : codes) XTestFakeKeyEvent(display, code, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) XTestFakeKeyEvent(display, *it, False, CurrentTime);
    XSync(display, False);
    struct timespec pause{0, 150'000'000};
    nanosleep(&pause, nullptr);
    return true;
}

std::vector<std::vector<KeySym>> chords_for(Display* display, const std::string& key) {
    std::vector<std::vector<KeySym>> chords;
    if (key.starts_with("text:")) {
        for (const char c : key.substr(5)) {
            // Printable ASCII has keysyms of the same value; a character on a key's second level
            // is typed with Shift held.
            if (c < 0x20 || c > 0x7e) return {{NoSymbol}};
            const auto sym = static_cast<KeySym>(c);
            const KeyCode code = XKeysymToKeycode(display, sym);
            const bool shifted = code != 0 && XkbKeycodeToKeysym(display, code, 0, 0) != sym &&
                                 XkbKeycodeToKeysym(display, code, 0, 1) == sym;
            chords.push_back(shifted ? std::vector<KeySym>{XK_Shift_L, sym} : std::vector<KeySym>{sym});
        }
        return chords;
    }
    std::vector<KeySym> chord;
    std::size_t start = 0;
    for (;;) {
        const std::size_t plus = key.find('+', start);
        chord.push_back(XStringToKeysym(key.substr(start, plus - start).c_str()));
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    chords.push_back(chord);
    return chords;
}

}  // namespace

bool send_keys(const std::string& display_name, const std::string& title, const std::vector<std::string>& keys) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    const auto window = titled_window(display, title);
    // A window that has its title may not be shown yet, and keys sent before it has the focus
    // are lost: wait until it is viewable and holds the focus.
    const bool sent_focus = window && eventually(
        [&] {
            XWindowAttributes attributes{};
            if (XGetWindowAttributes(display, *window, &attributes) == 0 || attributes.map_state != IsViewable) {
                return false;
            }
            XSetInputFocus(display, *window, RevertToParent, CurrentTime);
            XSync(display, False);
            Window focused = 0;
            int revert = 0;
            XGetInputFocus(display, &focused, &revert);
            return focused == *window;
        },
        STEP_TIMEOUT);
    bool sent = sent_focus;
    for (const auto& key : keys) {
        if (!sent) break;
        if (key == "pause") {
            sleep(1);
            continue;
        }
        for (const auto& chord : chords_for(display, key)) {
            if (std::find(chord.begin(), chord.end(), NoSymbol) != chord.end() || !send_chord(display, chord)) {
                sent = false;
                break;
            }
        }
    }
    XCloseDisplay(display);
    return sent;
}

bool click_at(const std::string& display_name, int x, int y, unsigned button) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    // A pause between move, press and release, as a hand makes: the page sees the pointer arrive
    // (hover styles, the gutter's hover marker) before the press.
    struct timespec pause{0, 150'000'000};
    nanosleep(&pause, nullptr);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XSync(display, False);
    nanosleep(&pause, nullptr);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
    nanosleep(&pause, nullptr);
    XCloseDisplay(display);
    return true;
}

bool open_context_menu(const std::string& display, int x, int y) {
    const auto before = take_screenshot(display);
    if (!before) return false;
    // Where a menu opened at the point covers, below the row the pointer stands on (a hover
    // style changes that row) and right of it.
    const auto menu_shown = [&] {
        const auto now = take_screenshot(display);
        if (!now) return false;
        for (int row = std::max(0, y + 24); row < std::min(now->height, y + 80); ++row) {
            for (int column = std::max(0, x + 10); column < std::min(now->width, x + 150); ++column) {
                if (now->at(column, row) != before->at(column, row)) return true;
            }
        }
        return false;
    };
    // A click the page was not ready for opens nothing; the next one does.
    return eventually(
        [&] {
            click_at(display, x, y, 3);
            return eventually(menu_shown, STEP_TIMEOUT / 4);
        },
        STEP_TIMEOUT);
}

bool double_click_at(const std::string& display_name, int x, int y) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    struct timespec arrive{0, 150'000'000};
    nanosleep(&arrive, nullptr);
    // Well inside GTK's 400 ms between the two presses.
    struct timespec press{0, 50'000'000};
    for (int click = 0; click < 2; ++click) {
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XSync(display, False);
        nanosleep(&press, nullptr);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XSync(display, False);
        nanosleep(&press, nullptr);
    }
    nanosleep(&arrive, nullptr);
    XCloseDisplay(display);
    return true;
}

std::optional<Screenshot> take_screenshot(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return std::nullopt;
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    std::optional<Screenshot> shot;
    if (image != nullptr) {
        shot = Screenshot{attributes.width, attributes.height, {}};
        shot->pixels.reserve(static_cast<std::size_t>(attributes.width) * attributes.height);
        for (int y = 0; y < attributes.height; ++y) {
            for (int x = 0; x < attributes.width; ++x) {
                shot->pixels.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y) & 0xffffff));
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return shot;
}

bool Screenshot::save_ppm(const std::string& path) const {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    for (const std::uint32_t pixel : pixels) {
        const char rgb[] = {static_cast<char>(pixel >> 16), static_cast<char>(pixel >> 8), static_cast<char>(pixel)};
        out.write(rgb, 3);
    }
    return static_cast<bool>(out);
}

std::filesystem::path screenshot_folder() {
    std::string name = "no_test";
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
        name = std::string(test->test_suite_name()) + "." + test->name();
    }
    // Parameterised tests are named Prefix/Suite.Name/Case.
    std::replace(name.begin(), name.end(), '/', '_');
    return std::filesystem::path(BRIMLY_TEST_SCREENSHOTS) / name;
}

std::vector<int> descendant_processes(int ancestor, const std::string& name) {
    std::map<int, int> parent;
    std::map<int, std::string> command;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid_text = entry.path().filename();
        if (pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses, so read from the last ')'.
        const std::string stat = read_file(entry.path() / "stat");
        const std::size_t open = stat.find('(');
        const std::size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
        const int pid = std::atoi(pid_text.c_str());
        command[pid] = stat.substr(open + 1, close - open - 1);
        parent[pid] = std::atoi(stat.c_str() + close + 4);
    }
    std::vector<int> found;
    for (const auto& [pid, cmd] : command) {
        if (!cmd.starts_with(name)) continue;
        for (int up = parent[pid]; up > 1; up = parent.contains(up) ? parent[up] : 0) {
            if (up == ancestor) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

namespace {

// Answers a request for the selection this test's window owns: `data` for `target`, the list
// of targets for TARGETS, a refusal for anything else.
void answer_selection_request(Display* display, const XSelectionRequestEvent& request, Atom target,
                              const std::string& data) {
    const Atom targets = XInternAtom(display, "TARGETS", False);
    XSelectionEvent answer{};
    answer.type = SelectionNotify;
    answer.requestor = request.requestor;
    answer.selection = request.selection;
    answer.target = request.target;
    answer.time = request.time;
    // Clients from before ICCCM 2 name no property: the target stands in for it.
    const Atom property = request.property != None ? request.property : request.target;
    answer.property = property;
    if (request.target == target) {
        XChangeProperty(display, request.requestor, property, target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    } else if (request.target == targets) {
        const Atom offered[] = {targets, target};
        XChangeProperty(display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 2);
    } else {
        answer.property = None;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&answer));
    XFlush(display);
}

void send_client_message(Display* display, Window to, Atom type, const std::array<long, 5>& data) {
    XClientMessageEvent message{};
    message.type = ClientMessage;
    message.window = to;
    message.message_type = type;
    message.format = 32;
    for (std::size_t i = 0; i < data.size(); ++i) message.data.l[i] = data[i];
    XSendEvent(display, to, False, NoEventMask, reinterpret_cast<XEvent*>(&message));
    XFlush(display);
}

}  // namespace

std::optional<std::string> clipboard_text(const std::string& display_name) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return std::nullopt;
    const Window own = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom property = XInternAtom(display, "BRIMLY_TEST_PASTE", False);
    XConvertSelection(display, clipboard, utf8, property, own, CurrentTime);
    XFlush(display);
    std::optional<std::string> text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (bool answered = false; !answered && std::chrono::steady_clock::now() < deadline;) {
        while (!answered && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != SelectionNotify) continue;
            answered = true;
            if (event.xselection.property == None) break;
            Atom type = None;
            int format = 0;
            unsigned long items = 0, left = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(display, own, property, 0, 1 << 24, True, AnyPropertyType, &type, &format, &items,
                                   &left, &data) == Success &&
                data != nullptr) {
                if (type == utf8 && format == 8) text = std::string(reinterpret_cast<char*>(data), items);
                XFree(data);
            }
        }
        struct timespec pause{0, 20'000'000};
        if (!answered) nanosleep(&pause, nullptr);
    }
    XDestroyWindow(display, own);
    XCloseDisplay(display);
    return text;
}

bool drop_uri_list(const std::string& display_name, const std::string& title, int x, int y,
                   const std::string& uri_list) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    const auto target = titled_window(display, title);
    if (!target) {
        XCloseDisplay(display);
        return false;
    }
    const auto atom = [display](const char* name) { return XInternAtom(display, name, False); };
    const Atom uri_type = atom("text/uri-list");
    const Window source = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, atom("XdndSelection"), source, CurrentTime);
    // Version 5, the protocol's last, which GTK speaks; one type, given in the message itself.
    send_client_message(display, *target, atom("XdndEnter"), {static_cast<long>(source), 5L << 24,
                                                              static_cast<long>(uri_type), 0, 0});
    const long position = (static_cast<long>(x) << 16) | (y & 0xffff);
    const long copy = static_cast<long>(atom("XdndActionCopy"));
    send_client_message(display, *target, atom("XdndPosition"),
                        {static_cast<long>(source), 0, position, CurrentTime, copy});
    // The target asks for the data while the pointer moves over it, and again on the drop.
    bool accepted = false, dropped = false, finished = false;
    const auto deadline = std::chrono::steady_clock::now() + STEP_TIMEOUT;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
        while (!finished && XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionRequest) {
                answer_selection_request(display, event.xselectionrequest, uri_type, uri_list);
            } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndStatus")) {
                accepted = accepted || (event.xclient.data.l[1] & 1) != 0;
            } else if (event.type == ClientMessage && event.xclient.message_type == atom("XdndFinished")) {
                finished = true;
            }
        }
        if (accepted && !dropped) {
            dropped = true;
            send_client_message(display, *target, atom("XdndDrop"), {static_cast<long>(source), 0, CurrentTime, 0, 0});
        }
        struct timespec pause{0, 20'000'000};
        if (!finished) nanosleep(&pause, nullptr);
    }
    XDestroyWindow(display, source);
    XCloseDisplay(display);
    return accepted && finished;
}

void WindowSessionTest::SetUp() {
    if (!NodeInspector::executable()) GTEST_SKIP() << "node is not installed";
    char pattern[] = "/tmp/brimly_window_home_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    data_home_ = pattern;
    std::error_code ec;
    std::filesystem::remove_all(screenshot_folder(), ec);
    display_ = VirtualDisplay::start();
    ASSERT_TRUE(display_) << "could not start Xvfb";
    bus_ = SessionBus::start(data_home_);
    ASSERT_TRUE(bus_) << "could not start dbus-daemon";
}

void WindowSessionTest::TearDown() {
    std::error_code ec;
    if (!data_home_.empty()) std::filesystem::remove_all(data_home_, ec);
}

}  // namespace brimly::test
