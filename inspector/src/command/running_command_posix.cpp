#include "command/running_command.hpp"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "command/command_environment.hpp"
#include "command/preload_folder.hpp"
#include "command/running_command_state.hpp"
#include "common/private_folder.hpp"

extern char** environ;

namespace brimly::command {

namespace {

using namespace std::chrono_literals;

// What the signal handler may reach: plain values and fixed buffers, set before the handlers are.
std::atomic<pid_t> signal_group{0};
char signal_script[4096];
char signal_folder[4096];

// SIGINT and SIGTERM only reach the command; SIGHUP and SIGQUIT end the program as well, as they
// would have without a handler.
constexpr int PASSED_ON[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void pass_on(int signal) {
    const int saved = errno;
    const pid_t group = signal_group.load();
    if (group > 0) ::kill(-group, signal);
    if (signal == SIGHUP || signal == SIGQUIT) {
        remove_preload_now(signal_script, signal_folder);
        struct sigaction fallback{};
        fallback.sa_handler = SIG_DFL;
        ::sigaction(signal, &fallback, nullptr);
        ::raise(signal);  // delivered with the default action once this handler returns
    }
    errno = saved;
}

void keep_for_handler(char (&buffer)[4096], const std::string& text) {
    if (text.size() < sizeof buffer) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
    } else {
        buffer[0] = '\0';  // too long to keep: left for the destructor alone
    }
}

// The program's path as execvp would find it, looked up here so that the child between fork and
// exec only makes system calls.
Result<std::string> find_program(const std::string& name) {
    if (name.empty()) return fail("the command is empty");
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    int refusal = ENOENT;
    for (;;) {
        const auto colon = rest.find(':');
        std::string folder(rest.substr(0, colon));
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + name;
        struct stat info{};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            refusal = EACCES;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    if (refusal == ENOENT) return fail("no program \"" + name + "\" on PATH");
    return fail(ErrorChain::from_system_error(refusal));
}

bool group_gone(pid_t group) { return ::kill(-group, 0) != 0 && errno == ESRCH; }

bool wait_group_gone(pid_t group, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!group_gone(group)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

ExitStatus decode(int status) {
    if (WIFSIGNALED(status)) return ExitStatus{128 + WTERMSIG(status), WTERMSIG(status)};
    return ExitStatus{WIFEXITED(status) ? WEXITSTATUS(status) : 1, std::nullopt};
}

}  // namespace

std::string ExitStatus::describe() const {
    if (!signal) return "exited with status " + std::to_string(code);
    const char* name = ::sigdescr_np(*signal);
    return "ended by signal " + std::to_string(*signal) + (name != nullptr ? " (" + std::string(name) + ")" : "");
}

struct Platform {
    bool foreground = false;  // the terminal was given to the command's group
    struct sigaction previous[std::size(PASSED_ON)]{};
};

// Made and destroyed where Platform is complete.
RunningCommand::State::State(PreloadFolder folder, std::function<void(ExitStatus)> on_exit)
    : preload(std::move(folder)), on_exit(std::move(on_exit)) {}
RunningCommand::State::~State() = default;

Result<std::unique_ptr<RunningCommand>> RunningCommand::start(std::span<const std::string> argv,
                                                              std::string registration_address,
                                                              std::function<void(ExitStatus)> on_exit) {
    if (argv.empty()) return fail("failed to start the command: it is empty");
    const auto failed = [&](ErrorChain cause) { return fail(start_failure(argv[0], std::move(cause))); };
    auto program = find_program(argv[0]);
    if (!program) return failed(std::move(program.error()));
    OneCommand claim;
    if (!claim.held()) return failed(ErrorChain::from_message("a command is already running"));

    auto preload = PreloadFolder::create(node_preload_script());
    if (!preload) return failed(std::move(preload.error()).wrap("write the node preload"));

    std::vector<std::string> current;
    for (char** entry = environ; *entry != nullptr; ++entry) current.emplace_back(*entry);
    const auto environment = command_environment(current, preload->script_path(), registration_address, false);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    std::vector<char*> args;
    for (const auto& word : argv) args.push_back(const_cast<char*>(word.c_str()));
    args.push_back(nullptr);

    // The terminal goes to the command when the program has it, so that a command reading its
    // standard input is not stopped as a background job, and ^C reaches it as it would without us.
    const bool foreground = ::isatty(STDIN_FILENO) == 1 && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();

    // The program keeps its own files private (see common/private_folder.hpp); the command
    // creates the user's files, with the user's own mask.
    const mode_t user_mask = private_folder::user_file_mask();
    int report[2];  // exec's failure, if any; closed by a successful exec
    if (::pipe2(report, O_CLOEXEC) != 0) return failed(ErrorChain::from_system_error(errno));
    const pid_t pid = ::fork();
    if (pid < 0) {
        const int error = errno;
        ::close(report[0]);
        ::close(report[1]);
        return failed(ErrorChain::from_system_error(error));
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec: the program has other threads.
        ::close(report[0]);
        ::setpgid(0, 0);
        sigset_t mask;
        sigemptyset(&mask);
        if (foreground) {
            sigaddset(&mask, SIGTTOU);
            ::sigprocmask(SIG_SETMASK, &mask, nullptr);
            ::tcsetpgrp(STDIN_FILENO, ::getpid());
            sigemptyset(&mask);
        }
        ::sigprocmask(SIG_SETMASK, &mask, nullptr);
        struct sigaction plain{};
        plain.sa_handler = SIG_DFL;
        for (const int signal : PASSED_ON) ::sigaction(signal, &plain, nullptr);
        ::sigaction(SIGPIPE, &plain, nullptr);
        ::umask(user_mask);
        ::execve(program->c_str(), args.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] const auto ignored = ::write(report[1], &error, sizeof error);
        ::_exit(127);
    }
    ::close(report[1]);
    // Both sides set the group (and the foreground), whichever runs first.
    ::setpgid(pid, pid);
    if (foreground) ::tcsetpgrp(STDIN_FILENO, pid);
    int exec_error = 0;
    ssize_t got = 0;
    for (;;) {
        pollfd ready{report[0], POLLIN, 0};
        if (::poll(&ready, 1, 50) > 0) {
            do {
                got = ::read(report[0], &exec_error, sizeof exec_error);
            } while (got < 0 && errno == EINTR);
            break;
        }
        // A ^Z the moment the command had the terminal stops it before its exec, and this read
        // would wait for good: it is continued (only a stop is taken here, never an exit).
        siginfo_t stop{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &stop, WSTOPPED | WNOHANG) == 0 && stop.si_pid == pid) {
            ::kill(pid, SIGCONT);
        }
    }
    ::close(report[0]);
    if (got > 0) {
        int ignored;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        if (foreground) {
            sigset_t ttou, old;
            sigemptyset(&ttou);
            sigaddset(&ttou, SIGTTOU);
            ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
            ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
            ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
        }
        return failed(ErrorChain::from_system_error(exec_error).wrap("run " + *program));
    }

    auto state = std::make_unique<State>(std::move(*preload), std::move(on_exit));
    state->pid = pid;
    state->platform = std::make_unique<Platform>();
    state->platform->foreground = foreground;
    keep_for_handler(signal_script, state->preload.script_path());
    keep_for_handler(signal_folder, state->preload.folder());
    // An exit that skips the command's destructor (exit() from anywhere) still takes the preload.
    static const bool removed_at_exit = std::atexit([] { remove_preload_now(signal_script, signal_folder); }) == 0;
    (void)removed_at_exit;
    signal_group = pid;
    struct sigaction handler{};
    handler.sa_handler = pass_on;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(PASSED_ON); ++i) ::sigaction(PASSED_ON[i], &handler, &state->platform->previous[i]);

    state->watcher = std::thread([s = state.get()] {
        // The terminal is handed back and forth from this thread, a background group's at times:
        // SIGTTOU would stop the program.
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::pthread_sigmask(SIG_BLOCK, &ttou, nullptr);
        const bool foreground = s->platform->foreground;
        const auto take_terminal_back = [&] {
            if (foreground && ::tcgetpgrp(STDIN_FILENO) == s->pid) ::tcsetpgrp(STDIN_FILENO, ::getpgrp());
        };
        int status = 0;
        for (;;) {
            if (::waitpid(s->pid, &status, foreground ? WUNTRACED : 0) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (!WIFSTOPPED(status)) break;
            // Stopped from the terminal (^Z): the program stops with it, as the job the shell
            // knows, and once continued gives the terminal back and continues the command.
            take_terminal_back();
            ::kill(::getpid(), SIGSTOP);
            ::tcsetpgrp(STDIN_FILENO, s->pid);
            ::kill(-s->pid, SIGCONT);
        }
        take_terminal_back();
        s->tell(decode(status));
    });
    claim.keep();
    return std::unique_ptr<RunningCommand>(new RunningCommand(std::move(state)));
}

void RunningCommand::end_tree() {
    const pid_t group = state_->pid;
    if (group_gone(group)) return;
    ::kill(-group, SIGTERM);
    ::kill(-group, SIGCONT);  // a stopped process sees its SIGTERM only once it runs
    if (wait_group_gone(group, 2s)) return;
    ::kill(-group, SIGKILL);
    wait_group_gone(group, 5s);
}

RunningCommand::~RunningCommand() {
    end_tree();
    if (state_->watcher.joinable()) state_->watcher.join();
    for (std::size_t i = 0; i < std::size(PASSED_ON); ++i) ::sigaction(PASSED_ON[i], &state_->platform->previous[i], nullptr);
    signal_group = 0;
    signal_script[0] = '\0';
    signal_folder[0] = '\0';
    OneCommand::give_back();
}

}  // namespace brimly::command
