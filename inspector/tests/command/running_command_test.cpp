// The command as a process tree: started on PATH in the current folder, its exit told once from
// a thread of its own, signals passed on, the whole group ended, the preload's folder private
// and gone afterwards.
#include <gtest/gtest.h>

#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "command/preload_folder.hpp"
#include "command/running_command.hpp"
#include "common/private_folder.hpp"
#include "command_test_support.hpp"
#include "fake_hub.hpp"

namespace brimly::command {
namespace {

using namespace std::chrono_literals;
using test::FakeHub;
using test::ScopedVariable;
using test::TestFolder;
using Words = std::vector<std::string>;

constexpr auto WAIT = 30s;

// The processes (zombies too) whose process group is `group`, from the process table.
std::vector<int> group_members(int group) {
    std::vector<int> out;
    DIR* proc = ::opendir("/proc");
    while (dirent* entry = ::readdir(proc)) {
        const int pid = std::atoi(entry->d_name);
        if (pid <= 0) continue;
        std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0, pgrp = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == group) {
            out.push_back(pid);
        }
    }
    ::closedir(proc);
    return out;
}

// The group has no process left, within the tests' generous wait.
bool group_ends(int group) {
    const auto give_up = std::chrono::steady_clock::now() + WAIT;
    while (!group_members(group).empty()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

bool wait_for_file(const std::string& path) {
    const auto give_up = std::chrono::steady_clock::now() + WAIT;
    while (::access(path.c_str(), F_OK) != 0) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Where the command's exit is told, and from which thread.
struct ExitWatch {
    std::promise<std::pair<ExitStatus, std::thread::id>> promise;
    std::future<std::pair<ExitStatus, std::thread::id>> future = promise.get_future();
    std::function<void(ExitStatus)> callback() {
        return [this](ExitStatus status) { promise.set_value({status, std::this_thread::get_id()}); };
    }
    std::optional<ExitStatus> wait() {
        if (future.wait_for(WAIT) != std::future_status::ready) return std::nullopt;
        auto [status, thread] = future.get();
        EXPECT_NE(thread, std::this_thread::get_id());
        return status;
    }
};

struct ExitCase {
    const char* name;
    Words argv;
    ExitStatus status;
    const char* line;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class CommandExit : public testing::TestWithParam<ExitCase> {};

TEST_P(CommandExit, IsToldOnceFromAThreadOfItsOwn) {
    const auto& c = GetParam();
    ExitWatch watch;
    auto command = RunningCommand::start(c.argv, "127.0.0.1:1/register/x", watch.callback());
    ASSERT_TRUE(command) << command.error().render();
    const auto status = watch.wait();
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(status->describe(), c.line);
    EXPECT_EQ((*command)->exit_status(), c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, CommandExit,
    testing::Values(ExitCase{"success_found_on_path", {"true"}, {0, std::nullopt}, "exited with status 0"},
                    ExitCase{"status", {"sh", "-c", "exit 3"}, {3, std::nullopt}, "exited with status 3"},
                    ExitCase{"killed", {"/bin/sh", "-c", "kill -9 $$"}, {137, 9}, "ended by signal 9 (Killed)"},
                    ExitCase{"terminated", {"/bin/sh", "-c", "kill -15 $$"}, {143, 15}, "ended by signal 15 (Terminated)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandStart, ACommandThatCannotStartIsAFailure) {
    TestFolder folder;
    const auto text = folder.write("notes.txt", "not a program");
    ::chmod(text.c_str(), 0644);
    struct Case {
        Words argv;
        Words messages;
    };
    for (const Case& c : {Case{{"brimly-no-such-program", "x"},
                               {"failed to start the command \"brimly-no-such-program\"",
                                "no program \"brimly-no-such-program\" on PATH"}},
                          Case{{"/nonexistent/node"},
                               {"failed to start the command \"/nonexistent/node\"", "run /nonexistent/node",
                                "No such file or directory (os error 2)"}},
                          Case{{text}, {"failed to start the command \"" + text + "\"", "run " + text,
                                        "Permission denied (os error 13)"}},
                          Case{{""}, {"failed to start the command \"\"", "the command is empty"}}}) {
        SCOPED_TRACE(c.argv[0]);
        bool told = false;
        auto command = RunningCommand::start(c.argv, "127.0.0.1:1/register/x", [&](ExitStatus) { told = true; });
        ASSERT_FALSE(command);
        EXPECT_EQ(command.error().messages(), c.messages);
        EXPECT_FALSE(told);
    }
}

// The command runs here, with the registration and the preload in its environment, the preload
// in a private folder of its own that goes with the command.
TEST(CommandStart, RunsHereWithThePreloadInAPrivateFolder) {
    TestFolder runtime;
    TestFolder work(true);
    ScopedVariable runtime_dir("XDG_RUNTIME_DIR", runtime.path());
    ScopedVariable user_options("NODE_OPTIONS", "--max-old-space-size=64");
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(work.path());
    const mode_t umask_before = ::umask(0277);  // would leave the owner without write and search
    ExitWatch watch;
    auto command = RunningCommand::start(
        Words{"sh", "-c", "pwd > seen; printf '%s\\n%s\\n' \"$NODE_OPTIONS\" \"$BRIMLY_INSPECTOR_REGISTER\" >> seen"},
        "127.0.0.1:5/register/abc", watch.callback());
    ::umask(umask_before);
    std::filesystem::current_path(here);
    ASSERT_TRUE(command) << command.error().render();
    ASSERT_TRUE(watch.wait());
    const auto preload = (*command)->preload_path();
    const auto folder = std::filesystem::path(preload).parent_path().string();
    EXPECT_EQ(std::filesystem::path(folder).parent_path().string(), runtime.path());
    EXPECT_EQ(read_file(work.path() + "/seen"), work.path() + "\n--inspect-publish-uid=http --max-old-space-size=64 --require \"" +
                                                    preload + "\"\n127.0.0.1:5/register/abc\n");
    struct stat info{};
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(preload.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file(preload), std::string(node_preload_script()));
    command->reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

// The window keeps the program's own files private (common/private_folder.hpp); a command is the
// user's, and creates files with the user's own mask.
TEST(CommandStart, GetsTheUsersMaskWhileTheProgramKeepsItsOwnPrivate) {
    const mode_t user = private_folder::user_file_mask();
    if ((user & 077) == 077) GTEST_SKIP() << "the user's own mask is already private: nothing to tell apart";
    TestFolder runtime;
    TestFolder work(true);
    ScopedVariable runtime_dir("XDG_RUNTIME_DIR", runtime.path());
    private_folder::keep_new_files_private();
    ExitWatch watch;
    auto command = RunningCommand::start(Words{"sh", "-c", "umask > '" + work.path() + "/seen'"},
                                         "127.0.0.1:5/register/abc", watch.callback());
    ::umask(user);
    ASSERT_TRUE(command) << command.error().render();
    ASSERT_TRUE(watch.wait());
    char expected[16];
    std::snprintf(expected, sizeof expected, "%04o\n", static_cast<unsigned>(user));
    EXPECT_EQ(read_file(work.path() + "/seen"), expected);
}

struct TreeCase {
    const char* name;
    Words argv;  // "@" is the held node's script
    bool held_node;
};

void PrintTo(const TreeCase& c, std::ostream* os) { *os << c.name; }

class EndTree : public testing::TestWithParam<TreeCase> {};

TEST_P(EndTree, LeavesNoProcessOfTheCommand) {
    const auto& c = GetParam();
    if (c.held_node && ::access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "no node";
    TestFolder folder;
    const auto script = folder.write("app.js", "console.log('never')");
    const auto ready = folder.path() + "/ready";
    FakeHub hub(FakeHub::Answer::hold);
    Words argv;
    for (const auto& word : c.argv) argv.push_back(word == "@" ? script : word == "READY" ? ready : word);
    ExitWatch watch;
    auto command = RunningCommand::start(argv, hub.address(), watch.callback());
    ASSERT_TRUE(command) << command.error().render();
    const int group = (*command)->pid();
    if (c.held_node) {
        ASSERT_TRUE(hub.wait_for(1, WAIT));
    } else {
        ASSERT_TRUE(wait_for_file(ready));
    }
    ASSERT_GE(group_members(group).size(), 1u);
    (*command)->end_tree();
    EXPECT_EQ(group_members(group), std::vector<int>{});
    EXPECT_TRUE(watch.wait());
}

INSTANTIATE_TEST_SUITE_P(
    Trees, EndTree,
    testing::Values(TreeCase{"children_that_end_on_sigterm", {"sh", "-c", "sleep 100 & sleep 100 & touch \"$0\"; wait", "READY"}, false},
                    // SIGTERM ignored by the shell and inherited by its children: SIGKILL after 2 s.
                    TreeCase{"children_that_ignore_sigterm",
                             {"sh", "-c", "trap '' TERM; sleep 100 & sleep 100 & touch \"$0\"; wait; wait", "READY"}, false},
                    TreeCase{"node_held_before_its_first_line", {"/usr/bin/node", "@"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLife, TheDestructorEndsTheTree) {
    auto command = RunningCommand::start(Words{"sleep", "100"}, "127.0.0.1:1/register/x", nullptr);
    ASSERT_TRUE(command);
    const int group = (*command)->pid();
    command->reset();
    EXPECT_EQ(group_members(group), std::vector<int>{});
}

// SIGINT and SIGTERM sent to the program reach the command, and the program lives on.
TEST(CommandLife, InterruptAndTerminateArePassedOn) {
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        TestFolder folder;
        ExitWatch watch;
        auto command = RunningCommand::start(Words{"sh", "-c", "touch \"$0\"; exec sleep 100", folder.path() + "/ready"},
                                             "127.0.0.1:1/register/x", watch.callback());
        ASSERT_TRUE(command);
        ASSERT_TRUE(wait_for_file(folder.path() + "/ready"));
        ::kill(::getpid(), signal);
        const auto status = watch.wait();
        ASSERT_TRUE(status);
        EXPECT_EQ(status->signal, signal);
    }
}

TEST(CommandLife, OneCommandAtATime) {
    auto first = RunningCommand::start(Words{"sleep", "100"}, "127.0.0.1:1/register/x", nullptr);
    ASSERT_TRUE(first);
    auto second = RunningCommand::start(Words{"true"}, "127.0.0.1:1/register/x", nullptr);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().messages(), (Words{"failed to start the command \"true\"", "a command is already running"}));
}

// The program's end takes the preload with it however it ends: a hangup (which the command gets
// too, and which still ends the program), or an exit() that never destroys the command.
TEST(CommandLife, TheProgramsEndRemovesThePreload) {
    for (const bool hangup : {true, false}) {
        SCOPED_TRACE(hangup ? "hangup" : "exit");
        int report[2];
        int go[2];
        ASSERT_EQ(::pipe(report), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t program = ::fork();
        if (program == 0) {
            ::close(report[0]);
            ::close(go[1]);
            auto command = RunningCommand::start(Words{"sleep", "100"}, "127.0.0.1:1/register/x", nullptr);
            if (!command) ::_exit(2);
            const std::string line = std::to_string((*command)->pid()) + " " + (*command)->preload_path() + "\n";
            if (::write(report[1], line.data(), line.size()) < 0) ::_exit(3);
            char word;
            if (::read(go[0], &word, 1) == 1) std::exit(0);
            for (;;) ::pause();
        }
        ::close(report[1]);
        ::close(go[0]);
        std::string line;
        char c;
        while (::read(report[0], &c, 1) == 1 && c != '\n') line += c;
        ::close(report[0]);
        const auto blank = line.find(' ');
        ASSERT_NE(blank, std::string::npos) << line;
        const int group = std::stoi(line.substr(0, blank));
        const auto preload = line.substr(blank + 1);
        ASSERT_TRUE(std::filesystem::exists(preload));
        if (hangup) {
            ::kill(program, SIGHUP);
        } else {
            ASSERT_EQ(::write(go[1], "x", 1), 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(program, &status, 0), program);
        ::close(go[1]);
        if (hangup) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGHUP) << status;
            EXPECT_TRUE(group_ends(group));
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            ::kill(-group, SIGKILL);  // left running by an exit that skipped the command's end
        }
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(preload).parent_path()));
    }
}

// From a terminal the program has in the foreground, the command gets the terminal: it reads its
// standard input as it would without the program (a background group reading is stopped), ^Z
// stops the two as one job, and the program has the terminal back once the command has ended.
TEST(CommandLife, ATerminalsForegroundGoesToTheCommandAndComesBack) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const std::string side = ::ptsname(terminal);
    const pid_t program = ::fork();
    if (program == 0) {
        // A session of its own with the terminal as its controlling one, as a login shell's job.
        ::setsid();
        const int tty = ::open(side.c_str(), O_RDWR);
        if (tty < 0) ::_exit(20);
        ::dup2(tty, 0);
        ::dup2(tty, 1);
        ::dup2(tty, 2);
        std::promise<ExitStatus> promise;
        auto exit = promise.get_future();
        auto command = RunningCommand::start(Words{"sh", "-c", "echo ready; read line; echo \"got:$line\""},
                                             "127.0.0.1:1/register/x",
                                             [&](ExitStatus status) { promise.set_value(status); });
        if (!command) ::_exit(21);
        if (exit.wait_for(WAIT) != std::future_status::ready) ::_exit(22);
        const int code = exit.get().code;
        command->reset();
        ::_exit(::tcgetpgrp(0) == ::getpgrp() ? code : 23);
    }
    struct EndOnFailure {
        pid_t pid;
        ~EndOnFailure() {
            if (pid > 0) ::kill(pid, SIGKILL);  // its stopped command is hung up by the kernel
        }
    } end_on_failure{program};
    // Once the command runs with the terminal, ^Z stops the command and the program with it;
    // continued, the command has the terminal again.
    std::string seen;
    const auto give_up = std::chrono::steady_clock::now() + WAIT;
    const auto read_until = [&](const std::string& text) {
        while (seen.find(text) == std::string::npos && std::chrono::steady_clock::now() < give_up) {
            pollfd p{terminal, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            const auto n = ::read(terminal, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        return seen.find(text) != std::string::npos;
    };
    ASSERT_TRUE(read_until("ready")) << seen;
    ASSERT_EQ(::write(terminal, "\x1a", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(program, &status, WUNTRACED), program);
    EXPECT_TRUE(WIFSTOPPED(status)) << status;
    ::kill(program, SIGCONT);
    ASSERT_EQ(::write(terminal, "hello\n", 6), 6);
    ASSERT_TRUE(read_until("got:hello")) << seen;
    ASSERT_EQ(::waitpid(program, &status, 0), program);
    end_on_failure.pid = 0;
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(terminal);
}

}  // namespace
}  // namespace brimly::command
