#pragma once

#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "live_session.hpp"

// A suite that drives WebKitGTK views in the test's own process: one X server and one session bus
// for the whole suite, and data, cache and runtime folders of its own, as the window tests have.
namespace brimly::test {

class GtkWebKitSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/brimly_gtk_suite_home_XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        home_ = pattern;
        display_ = VirtualDisplay::start().release();
        bus_ = SessionBus::start(home_).release();
        if (display_ == nullptr || bus_ == nullptr) return;
        setenv("DISPLAY", display_->name().c_str(), 1);
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
        setenv("NO_AT_BRIDGE", "1", 1);
        setenv("XDG_CACHE_HOME", (home_ + "/cache").c_str(), 1);
        setenv("XDG_DATA_HOME", home_.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", session_runtime_dir(home_).c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        ready_ = gtk_init_check(nullptr, nullptr);
    }

    static void TearDownTestSuite() {
        delete bus_;
        delete display_;
        bus_ = nullptr;
        display_ = nullptr;
        std::error_code ec;
        if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    }

    void SetUp() override {
        if (!ready_) GTEST_FAIL() << "no display for GTK";
    }

    static inline VirtualDisplay* display_ = nullptr;
    static inline SessionBus* bus_ = nullptr;
    static inline std::string home_;
    static inline bool ready_ = false;
};

}  // namespace brimly::test
