#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The view's refusal of the frontend's outside requests (window/page/outside_requests.hpp) as a WebKit
// content blocker, which WebKit applies to every load of the page: documents and frames, scripts,
// style sheets, images, fonts, media, fetch and XHR, pings; never to a WebSocket, whose address
// is ws:// or wss://. WebKit compiles a rule list into a file of its own, so the compiled list is
// kept in the program's cache folder and later starts only load it.
//
// The refusal fails closed. A cache folder that cannot take the list (a full disk, a file in the
// folder's place) has it compiled in a fresh private folder of the runtime or temporary folder,
// removed once WebKit holds the list. Where no folder can take it, the view's network proxy holds
// the rule instead: every request to a host outside the machine goes to a proxy that cannot be
// reached, all but those to the hosts the loaded address names (the target's WebSocket under
// --direct, the server of a frontend template). Where neither holds, the page is not loaded.
namespace brimly {

class OutsideRequestFilter {
public:
    // Starts loading the compiled list, or compiling it, on WebKit's own thread; its end comes
    // through the loop.
    void start(std::string_view scheme);
    // Puts the rule in place for `view` once it can be (the list in its content manager, or the
    // proxy in its context's network settings), then calls `then` on the loop's thread (at once
    // when it is ready already) with nullptr, or with why the rule cannot hold: the page must not
    // load then.
    void add_to(WebKitWebView* view, std::function<void(const std::string* cannot_hold)> then);
    // Before each load of `address`: under the proxy, the hosts it names stay reachable, and no
    // others beside loopback. Nothing while the list holds the rule.
    void keep_reachable(std::string_view address);

private:
    static void on_loaded(GObject* store, GAsyncResult* result, gpointer self);
    static void on_saved(GObject* store, GAsyncResult* result, gpointer self);
    static void on_saved_elsewhere(GObject* store, GAsyncResult* result, gpointer self);
    void save(WebKitUserContentFilterStore* store, GAsyncReadyCallback done);
    void save_elsewhere();
    void finish(WebKitUserContentFilter* filter, const char* how);
    void put_in_place();
    void forget_older_lists(WebKitUserContentFilterStore* store);

    std::string rules_;
    std::string identifier_;
    // The folders left to try once the cache folder has refused, and the one being tried.
    std::vector<std::string> other_places_;
    std::string scratch_folder_;
    // Why each folder refused the list, for the user.
    std::string refusals_;
    bool done_ = false;
    WebKitUserContentFilter* filter_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitWebsiteDataManager* proxied_ = nullptr;  // the data manager whose proxy holds the rule
    std::vector<std::string> kept_hosts_;
    std::function<void(const std::string*)> then_;
};

// WebKit compiles a list in GLib's temporary folder and only then moves it into a store, so with
// that folder unusable (missing, full) no store takes one. Before GLib first names that folder
// (it reads TMPDIR once): one that cannot take the compile is replaced, for GLib alone, by a
// private folder of the runtime folder; the environment keeps the user's TMPDIR for what the
// program starts.
void choose_compile_folder();

// The proxy's exceptions while it holds the rule for a view loading `address`: loopback (localhost,
// 127.0.0.0/8, ::1), then each host and port that `address` names outside it: its own server when
// it is an http(s) address, and the WebSocket of its ws or wss parameter. The form is GLib's
// (GSimpleProxyResolver): "192.0.2.7:9229", "[2001:db8::7]:9229".
std::vector<std::string> proxy_exceptions(std::string_view address);

// The page the window shows in place of the frontend when the rule cannot hold: `why`, and that
// nothing was loaded.
std::string outside_rule_failure_page(std::string_view why);

}  // namespace brimly
