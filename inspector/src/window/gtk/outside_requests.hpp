#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

// The view's refusal of the frontend's outside requests (window/outside_requests.hpp) as a WebKit
// content blocker, which WebKit applies to every load of the page: documents and frames, scripts,
// style sheets, images, fonts, media, fetch and XHR, pings; never to a WebSocket, whose address
// is ws:// or wss://. WebKit compiles a rule list into a file of its own, so the compiled list is
// kept in the program's cache folder and later starts only load it.
namespace brimly {

class OutsideRequestFilter {
public:
    // Starts loading the compiled list, or compiling it, on WebKit's own thread; its end comes
    // through the loop.
    void start(std::string_view scheme);
    // Adds the list to `manager` once it is ready, then calls `then` (on the loop's thread; at
    // once when it is ready already). Also called when no list could be made: the page then loads
    // without it rather than never.
    void add_to(WebKitUserContentManager* manager, std::function<void()> then);

private:
    static void on_loaded(GObject* store, GAsyncResult* result, gpointer self);
    static void on_saved(GObject* store, GAsyncResult* result, gpointer self);
    static void on_saved_elsewhere(GObject* store, GAsyncResult* result, gpointer self);
    void save(WebKitUserContentFilterStore* store, GAsyncReadyCallback done);
    void finish(WebKitUserContentFilter* filter, const char* how);
    void forget_older_lists(WebKitUserContentFilterStore* store);

    std::string rules_;
    std::string identifier_;
    std::string scratch_folder_;
    bool done_ = false;
    WebKitUserContentFilter* filter_ = nullptr;
    WebKitUserContentManager* manager_ = nullptr;
    std::function<void()> then_;
};

}  // namespace brimly
