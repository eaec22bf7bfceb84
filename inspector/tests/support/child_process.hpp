#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Child processes for tests: the real binaries, with their streams captured.
namespace brimly::test {

struct Environment {
    // Variables to set (name, value) and to remove, on top of the test's own environment.
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
};

struct ProcessResult {
    int exit_status = -1;  // the exit code, or 128 + signal
    std::string out;
    std::string err;
    std::chrono::steady_clock::duration elapsed{};
    bool timed_out = false;
};

// Runs to completion (killed after `timeout`), standard input closed. On Windows the arguments and
// the environment are handed over in UTF-16: a three-byte surrogate form ("\xED\xA0\x80") becomes
// that lone surrogate, and any other byte that is not UTF-8 the lone surrogate U+DC00 + byte, so a
// test can hand a child text that is not valid Unicode, as a Linux test hands it bytes.
ProcessResult run_process(const std::vector<std::string>& argv, const Environment& environment = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(60));

#ifndef _WIN32
// The test's own environment with `environment` applied, as "NAME=value" entries for a spawn.
std::vector<std::string> merged_environment(const Environment& environment);
// A wait status as an exit status: the exit code, or 128 + signal.
int decode_status(int status);
#endif

// A long-running child whose standard error is read line by line while it runs.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const Environment& environment = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] bool started() const noexcept { return pid_ > 0; }
    [[nodiscard]] int pid() const noexcept { return pid_; }
    // Reads standard error until a line containing `needle` arrives; returns that line.
    std::optional<std::string> wait_for_stderr_line(const std::string& needle, std::chrono::milliseconds timeout);
    // Everything read from standard error so far (reads what is pending first).
    const std::string& stderr_text();
    // Ends the child: on POSIX asked with SIGTERM first, killed if it lingers.
    void terminate();
#ifndef _WIN32
    // The exit status (or 128 + signal) once the child has ended by itself within `timeout`.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);
#endif

private:
    // Appends what arrives within the timeout; false when nothing did or the stream has ended.
    bool read_some(std::chrono::milliseconds timeout);
    [[nodiscard]] bool stderr_open() const noexcept;
#ifdef _WIN32
    void* process_ = nullptr;  // HANDLE
    void* stderr_pipe_ = nullptr;
    int pid_ = -1;
#else
    int pid_ = -1;
    int stderr_fd_ = -1;
#endif
    std::string stderr_;
    std::size_t consumed_ = 0;
};

}  // namespace brimly::test
