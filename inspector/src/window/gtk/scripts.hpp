#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>

#include "window/window_backend.hpp"

// Scripts the GTK web view adds to pages, and the frontend page's channel to the program.
namespace brimly {

enum class ScriptFrames {
    // The top frame of the frontend's own pages (native scheme): no outside page, no subframe.
    frontend_top_frame,
    // Every frame of every page.
    every_frame,
};

// Adds `source` at document start; in the script world `world` when given, else the page's own.
void add_user_script(WebKitUserContentManager* manager, const char* source, ScriptFrames frames,
                     std::string_view scheme, const char* world = nullptr);

// The channel of the frontend page's scripts (WindowBackend::page_transport): the page's world
// cannot see the program's message handler, which lives in a script world of its own; the two
// worlds meet through events on the document, which no other frame or page can reach.
class PageChannel {
public:
    // Call once, after the view is made and before it loads anything.
    void connect(WebKitWebView* view, std::string_view scheme, PageObserver* observer);
    // The page world's side, as a script expression.
    [[nodiscard]] static std::string transport();
    // Readies a message on any thread; the work posts it on the loop's thread. `held` goes once
    // the page's call has run, or at once when the work is dropped unrun.
    [[nodiscard]] std::move_only_function<void()> prepare(std::string message, std::shared_ptr<void> held) const;

private:
    WebKitWebView* view_ = nullptr;
    PageObserver* observer_ = nullptr;
};

}  // namespace brimly
