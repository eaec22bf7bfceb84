/*
 * Runs test children on POSIX with posix_spawnp, stdin from /dev/null and output through O_CLOEXEC
 * pipes. run_process polls both pipes until they close or the deadline passes, then reaps the
 * child within the same deadline. ChildProcess pipes only standard error and sends stdout to
 * /dev/null. Its terminate and wait_for_exit reap the child and set pid_ to -1, so it is waited on
 * once.
 */
#include "child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace brimly::test {

std::vector<std::string> merged_environment(const Environment& environment) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        // An entry without "=" makes find return npos, so the whole entry is taken as its name.
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& removed : environment.unset) replaced |= (removed == name);
        // Entries named in set are dropped here and appended below, so each set name appears once,
        // holding its new value.
        for (const auto& [key, value] : environment.set) replaced |= (key == name);
        if (!replaced) out.push_back(entry);
    }
    for (const auto& [key, value] : environment.set) out.push_back(key + "=" + value);
    return out;
}

// Stopped or continued statuses match neither macro and give -1.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

namespace {

// The pointers point into strings, which must outlive their use and not be resized; the trailing
// null ends the argv or envp array.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (auto& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Spawns with stdin from /dev/null and the given descriptors as stdout and stderr.
int spawn(const std::vector<std::string>& argv, const Environment& environment, int out_fd, int err_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    std::vector<std::string> args = argv;
    std::vector<std::string> env = merged_environment(environment);
    auto arg_ptrs = pointers(args);
    auto env_ptrs = pointers(env);
    pid_t pid = -1;
    // posix_spawnp looks args[0] up in PATH when it contains no slash.
    const int rc = posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, arg_ptrs.data(), env_ptrs.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}


}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const Environment& environment,
                          std::chrono::milliseconds timeout) {
    ProcessResult result;
    int out_pipe[2];
    int err_pipe[2];
    // O_CLOEXEC keeps the test's pipe ends out of the child; the dup2 file actions give the child
    // its own copies as 1 and 2, without that flag.
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) return result;
    const auto start = std::chrono::steady_clock::now();
    const int pid = spawn(argv, environment, out_pipe[1], err_pipe[1]);
    // The parent's write ends must close, or the read ends would never reach end of file after the
    // child exits.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(out_pipe[0]);
        close(err_pipe[0]);
        return result;
    }
    const auto deadline = start + timeout;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    while (open_streams > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            result.timed_out = true;
            kill(pid, SIGKILL);
            break;
        }
        // An interrupted poll goes round again with the time left; any other poll failure stops
        // reading.
        if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[8192];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_streams;
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    // Reaps the killed child so it does not linger as a zombie.
    if (result.timed_out) {
        waitpid(pid, &status, 0);
    } else {
        // The streams closed; the process may still be finishing. Bound that wait too.
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                result.timed_out = true;
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(2000);
        }
    }
    result.exit_status = decode_status(status);
    result.elapsed = std::chrono::steady_clock::now() - start;
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& environment) {
    int err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0) return;
    // Standard output goes to /dev/null; only standard error is read by this class.
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = spawn(argv, environment, devnull, err_pipe[1]);
    close(devnull);
    close(err_pipe[1]);
    stderr_fd_ = err_pipe[0];
}

ChildProcess::~ChildProcess() {
    terminate();
    if (stderr_fd_ >= 0) close(stderr_fd_);
}

void ChildProcess::terminate() {
    if (pid_ <= 0) return;
    // Asked first, so a server can remove what it left on disk (Xvfb its display lock); killed
    // only when it does not end within two seconds.
    kill(pid_, SIGTERM);
    int status = 0;
    // waited counts ten-millisecond sleeps, so about 200 checks pass before SIGKILL.
    for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; waited += 10) {
        if (waited >= 2000) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        usleep(10000);
    }
    pid_ = -1;
}

std::optional<int> ChildProcess::wait_for_exit(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    // Unlike terminate, a child still running at the deadline is left running and pid_ is kept, so
    // terminate can still end it.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        usleep(10000);
    }
    pid_ = -1;  // reaped: nothing is left to end
    return decode_status(status);
}

bool ChildProcess::read_some(std::chrono::milliseconds timeout) {
    if (stderr_fd_ < 0) return false;
    pollfd fd{stderr_fd_, POLLIN, 0};
    // With a zero timeout poll only checks; no data or a poll error returns false and leaves the
    // stream open.
    if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(stderr_fd_, buf, sizeof buf);
    // End of file or a read error closes the descriptor, which stderr_open then reports.
    if (n <= 0) {
        close(stderr_fd_);
        stderr_fd_ = -1;
        return false;
    }
    stderr_.append(buf, static_cast<std::size_t>(n));
    return true;
}

bool ChildProcess::stderr_open() const noexcept { return stderr_fd_ >= 0; }

}  // namespace brimly::test
