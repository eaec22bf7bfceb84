/*
 * Holds the platform-neutral parts of RunningCommand: a process-wide claim so one command runs at
 * a time, the exit status shared by the watcher thread and callers under a mutex, and the wording
 * of start failures.
 */
#include "command/running_command.hpp"

#include <atomic>

#include "command/running_command_state.hpp"

namespace brimly::command {

namespace {
std::atomic<bool> one_running{false};
}  // namespace

// exchange returns the previous value, so only a claim made while none is held sets held_.
OneCommand::OneCommand() : held_(!one_running.exchange(true)) {}
OneCommand::~OneCommand() {
    if (held_ && !kept_) give_back();
}
void OneCommand::give_back() noexcept { one_running = false; }

ErrorChain start_failure(const std::string& program, ErrorChain cause) {
    return std::move(cause).wrap("failed to start the command \"" + program + "\"");
}

void RunningCommand::State::tell(ExitStatus exit) {
    {
        std::lock_guard lock(mutex);
        status = exit;
    }
    // on_exit runs after the lock is released, so it may call exit_status() without deadlocking on
    // the non-recursive mutex.
    if (on_exit) on_exit(exit);
}

RunningCommand::RunningCommand(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::optional<ExitStatus> RunningCommand::exit_status() const {
    std::lock_guard lock(state_->mutex);
    return state_->status;
}

int RunningCommand::pid() const noexcept { return state_->pid; }
const std::string& RunningCommand::preload_path() const noexcept { return state_->preload.script_path(); }

}  // namespace brimly::command
