#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "command/preload_folder.hpp"
#include "command/running_command.hpp"

// Inside the command part only: what a running command holds on every platform, around what one
// platform holds (its process group or its job object).
namespace brimly::command {

struct Platform;

struct RunningCommand::State {
    // Both where Platform is complete: in the platform's file.
    State(PreloadFolder folder, std::function<void(ExitStatus)> on_exit);
    ~State();

    // Keeps the exit for exit_status() and tells on_exit; from the watcher thread.
    void tell(ExitStatus exit);

    PreloadFolder preload;
    std::function<void(ExitStatus)> on_exit;
    int pid = -1;
    std::unique_ptr<Platform> platform;
    std::thread watcher;
    mutable std::mutex mutex;
    std::optional<ExitStatus> status;
};

// One command at a time (the signals the program passes on go to one group). start() claims it;
// the claim goes back when start() fails, or with the command once kept.
class OneCommand {
public:
    OneCommand();
    ~OneCommand();
    OneCommand(const OneCommand&) = delete;
    OneCommand& operator=(const OneCommand&) = delete;

    [[nodiscard]] bool held() const noexcept { return held_; }
    void keep() noexcept { kept_ = true; }
    static void give_back() noexcept;

private:
    bool held_ = false;
    bool kept_ = false;
};

// The start's failure as the program reports it: "failed to start the command "<program>"", then
// `cause`.
ErrorChain start_failure(const std::string& program, ErrorChain cause);

}  // namespace brimly::command
