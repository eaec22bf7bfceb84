#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "common/error_chain.hpp"

// The command after "--": started with the preload in its environment, in the current folder with
// the terminal's standard streams, as a process tree the program can end as a whole.
namespace brimly::command {

struct ExitStatus {
    int code = 0;               // the exit code, or 128 + the signal, as a shell reports it
    std::optional<int> signal;  // the signal that ended it (POSIX)

    // One line for the program to print: "exited with status 3", "ended by signal 9 (Killed)".
    [[nodiscard]] std::string describe() const;
    friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

class RunningCommand {
public:
    // Writes the preload to a private folder and starts `argv` (its program looked up on PATH, no
    // shell) with BRIMLY_INSPECTOR_REGISTER set to `registration_address` and the preload in
    // NODE_OPTIONS. `on_exit` is called once, on a thread of its own, when the command's first
    // process ends (it must not destroy the RunningCommand: the destructor waits for that thread).
    // On POSIX the command runs in a process group of its own, given the terminal's
    // foreground when the program has it, and SIGINT and SIGTERM sent to the program are passed on
    // to that group; SIGHUP and SIGQUIT are too, and they still end the program, the preload
    // removed first. One command at a time.
    static Result<std::unique_ptr<RunningCommand>> start(std::span<const std::string> argv,
                                                        std::string registration_address,
                                                        std::function<void(ExitStatus)> on_exit);

    // Ends the whole tree: SIGTERM to the group, SIGKILL to what is left after 2 s (on Windows the
    // job object is terminated). Returns once no process of it is left, so it may block for those
    // 2 s: not a call for a thread that draws a window.
    void end_tree();

    // Set once the first process has ended, for a caller that polls rather than listens.
    [[nodiscard]] std::optional<ExitStatus> exit_status() const;
    [[nodiscard]] int pid() const noexcept;
    [[nodiscard]] const std::string& preload_path() const noexcept;

    ~RunningCommand();  // ends the tree if it still runs; removes the preload's folder
    RunningCommand(const RunningCommand&) = delete;
    RunningCommand& operator=(const RunningCommand&) = delete;

    struct State;

private:
    explicit RunningCommand(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace brimly::command
