#pragma once

#include <span>
#include <string>
#include <string_view>

// Which requests of the page the view refuses. The embedded frontend names documentation and other
// addresses of the web (images, style sheets, links it fetches for previews, source maps a target
// names); Chrome's DevTools host loads them, this window loads nothing from outside the machine.
// Loopback stays reachable (the program's hub, a frontend or source server of the user's own on
// this machine), and so does every WebSocket: the frontend connects to the target's address
// itself under --direct, and that may be another machine.
namespace brimly {

// One step of the decision, over an address in its canonical form (as a web view gives it: scheme
// and host in lower case, IPv4 in dotted decimal, IPv6 compressed, a "/" after the authority).
// Every step whose pattern matches sets the outcome; the last one decides. The patterns keep to
// what WebKit's content blockers accept (no alternation, no counted repetition, no lookahead), so
// the GTK view is handed these very steps.
struct AddressStep {
    std::string_view pattern;  // an ECMAScript regular expression, matched without case
    bool outside;
};

// In order: every http(s) address is outside; then localhost, 127.0.0.0/8 and [::1], with or
// without a port or a user part, are not.
std::span<const AddressStep> outside_address_steps();

// Whether a request for `address` would go to a host outside the machine. Only http and https:
// ws and wss (the target's WebSocket), data:, blob:, file: and the frontend scheme never are.
bool is_outside_address(std::string_view address);

// Whether the view refuses a request for `address` made under the top-level document `top_page`:
// an outside address asked for by the embedded frontend's pages (either form of `scheme`). A page
// the program was told to load instead (a frontend template naming a server of its own) keeps its
// own loads; its top-level load is no request of the frontend's.
bool refuses_request(std::string_view address, std::string_view top_page, std::string_view scheme);

// The same rule as a WebKit content-blocker rule list (JSON): the steps, the blocking ones limited
// to documents whose top-level page is under `scheme`, and to loads of the page (a new window the
// page asks for is no load: the window opens none, and a clicked link goes to the browser).
std::string outside_request_rule_list(std::string_view scheme);

}  // namespace brimly
