// The window's handler of its loop's events: a close request ends the loop with 0, for good.
#include <gtest/gtest.h>

#include "window/window_events.hpp"

namespace brimly {
namespace {

TEST(HandleWindowEvent, CloseRequestExitsWithZeroAndEveryOtherEventWaits) {
    for (const auto event : {WindowEvent::other, WindowEvent::end_of_loop}) {
        LoopControl control;
        handle_window_event(event, control);
        EXPECT_FALSE(control.exit_requested());
    }
    LoopControl control;
    handle_window_event(WindowEvent::close_requested, control);
    EXPECT_EQ(control.exit_code(), 0);
}

TEST(HandleWindowEvent, NoLaterEventUndoesTheExit) {
    LoopControl control;
    handle_window_event(WindowEvent::close_requested, control);
    for (const auto event : {WindowEvent::other, WindowEvent::end_of_loop, WindowEvent::close_requested}) {
        handle_window_event(event, control);
        EXPECT_EQ(control.exit_code(), 0);
    }
    control.set_exit(3);  // the first exit is the one that counts
    EXPECT_EQ(control.exit_code(), 0);
}

}  // namespace
}  // namespace brimly
