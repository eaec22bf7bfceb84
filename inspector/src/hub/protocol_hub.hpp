#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/error_chain.hpp"
#include "hub/target_protocol.hpp"

// The protocol hub: a WebSocket endpoint on loopback for the frontend page (node_app.html), which
// speaks the Target domain to it, and the hub's own connection to each debugged process, whose
// messages it relays in non-flat sessions (the decisions are TargetProtocol's). It runs on a
// thread of its own; every call below may come from any thread.
//
// Safe form: it listens on 127.0.0.1 only, on a port the system picks, and accepts a WebSocket
// only at "/<token>" (128 random bits from the system, in hex), with the Host exactly
// "127.0.0.1:<port>" and an Origin from `allowed_origins`; anything else gets an HTTP error and
// no upgrade. A second page that passes these checks replaces the first, which is closed: a
// reloaded or recovered frontend must not find itself locked out by its own predecessor, whose
// close may arrive after the new page's connect. Whoever passes the checks knows the token, which
// only the program's own page address holds.
//
// Bounds: one message is at most `max_message` bytes; a side that stops reading while more than
// `max_queued` bytes wait for it is closed (close reason "send queue over limit"), so the hub
// never buffers without limit. A page that leaves ends the connection to the target (node then
// runs on, as when a DevTools window closes).
//
// Targets announced as wss:// are not supported: attach_target reports TargetEnd::closed for
// them at once; such targets want the frontend's direct connection.
//
// With registrations (a command's run), the same port takes each node process's registration at
// "/register/<token>" (a token of the run's own, never the page's), checked as strictly as the
// page's socket (check_registration): the hub connects only to an inspector on loopback, and
// never to more than 1,000 processes at once. A registered process is a target of its own,
// titled "<script> (pid N)", until its connection or its registration's (the lifeline, which
// the hub holds open) ends; then it leaves the page, and the other side's end goes too.
namespace brimly::hub {

struct HubOptions {
    // Origins of the embedded frontend's pages: WebKitGTK's custom scheme, WebView2's host.
    std::vector<std::string> allowed_origins = {"devtools://localhost", "http://devtools.localhost"};
    std::size_t max_message = std::size_t{256} << 20;
    std::size_t max_queued = std::size_t{256} << 20;
    // Called on the hub's thread when the debugged process is no longer debugged: `finished`
    // when its script has ended (the hub has already let go, node exits), `closed` when the
    // connection to it closed or failed (`detail` says why). The page keeps what it shows. It
    // must return soon and must not destroy or stop the hub (post to your own thread for that).
    std::function<void(TargetEnd end, const std::string& detail)> on_target_end;
    // Takes the registrations of a command's node processes at registration_address(): each is
    // announced to the page as a target of its own and debugged until its connection or its
    // registration's ends. Off: that path is not found.
    bool registrations = false;
    // Called on the hub's thread, under the same rules as on_target_end: a page's WebSocket has
    // opened (its document has loaded); the number of registered processes has changed.
    std::function<void()> on_page_connected;
    std::function<void(std::size_t registered)> on_processes_changed;
};

class ProtocolHub {
public:
    // Listens and starts the hub's thread; fails when no port or no random token can be had.
    static Result<std::unique_ptr<ProtocolHub>> start(HubOptions options);
    // Stops: the page's and the target's connections are closed with a close frame where that
    // is quick, and the thread is joined. Returns within about a second whatever the peers do.
    virtual ~ProtocolHub() = default;
    virtual void stop() = 0;

    // "127.0.0.1:<port>/<token>": what goes after "ws=" in the page's address.
    [[nodiscard]] virtual std::string page_ws_parameter() const = 0;
    // With registrations: "127.0.0.1:<port>/register/<token>", the token the run's own (128
    // random bits, not the page's); empty without.
    [[nodiscard]] virtual std::string registration_address() const = 0;

    // The debugged process is this target now: `ws_address` as discovery gives it, without its
    // scheme (127.0.0.1:9229/0f2c...). The page is told of it; a different target replaces the
    // current one, which the page sees detached and destroyed first; the same one again changes
    // nothing unless it had ended. `url` names it in the page (the address when empty).
    virtual void attach_target(std::string ws_address, bool secure, std::string url = {}) = 0;
    // There is no target any more: the page sees the current one detached and destroyed.
    virtual void target_gone() = 0;
    // Closes the page's WebSocket: the frontend then shows its own "connection closed" notice.
    virtual void close_frontend() = 0;

protected:
    ProtocolHub() = default;
};

}  // namespace brimly::hub
