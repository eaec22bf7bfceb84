#include "window/window_events.hpp"

namespace brimly {

void handle_window_event(WindowEvent event, LoopControl& control) noexcept {
    control.set_wait();
    // The window is not destroyed and nobody is asked: ending the loop ends the process.
    if (event == WindowEvent::close_requested) control.set_exit(0);
}

}  // namespace brimly
