#pragma once

#include <optional>

namespace brimly {

// The events the handler tells apart; everything else the loop delivers is `other`.
enum class WindowEvent {
    close_requested,
    end_of_loop,
    other,
};

// What the handler tells the loop after an event. An exit, once asked for, is final: a later
// wait (the handler sets one for every event, the end-of-loop event included) does not undo it.
class LoopControl {
public:
    void set_wait() noexcept {}
    void set_exit(int code) noexcept {
        if (!exit_code_) exit_code_ = code;
    }

    [[nodiscard]] bool exit_requested() const noexcept { return exit_code_.has_value(); }
    [[nodiscard]] std::optional<int> exit_code() const noexcept { return exit_code_; }

private:
    std::optional<int> exit_code_;
};

// The loop's handler: wait for every event, exit(0) on the window's close request.
void handle_window_event(WindowEvent event, LoopControl& control) noexcept;

}  // namespace brimly
