// The frontend's page in the real window asks for addresses outside the machine, and no request
// leaves: source maps that a target names, as a page fetches them. Sockets of the test's own
// listen where the maps are said to be; the one on loopback is reached, the other never.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "live_session.hpp"
#include "node_inspector.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

using std::chrono::seconds;

// An IPv4 address of this machine's own that is not loopback: the first interface up with one.
std::optional<std::string> non_loopback_address() {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) return std::nullopt;
    std::optional<std::string> found;
    for (const ifaddrs* i = interfaces; i != nullptr && !found; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) found = text;
    }
    freeifaddrs(interfaces);
    return found;
}

// A listening socket on `address`, on a port the system picks, that counts who connects.
class Listener {
public:
    static std::unique_ptr<Listener> on(const std::string& address) {
        auto listener = std::unique_ptr<Listener>(new Listener);
        listener->fd_ = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_in where{};
        where.sin_family = AF_INET;
        if (listener->fd_ < 0 || inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
            bind(listener->fd_, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
            listen(listener->fd_, 16) != 0) {
            return nullptr;
        }
        socklen_t size = sizeof where;
        getsockname(listener->fd_, reinterpret_cast<sockaddr*>(&where), &size);
        listener->port_ = ntohs(where.sin_port);
        return listener;
    }
    ~Listener() {
        if (fd_ >= 0) close(fd_);
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    [[nodiscard]] int port() const noexcept { return port_; }
    // Connections so far; each is taken and closed at once.
    int connections() {
        for (int peer; (peer = accept(fd_, nullptr, nullptr)) >= 0;) {
            close(peer);
            ++connections_;
        }
        return connections_;
    }

private:
    Listener() = default;
    int fd_ = -1;
    int port_ = 0;
    int connections_ = 0;
};

class WindowOutsideRequests : public WindowSessionTest {};

// Under --direct the page's own WebSocket goes to node on the outside address: it attaches. The
// scripts then name their maps: one on loopback, fetched; one on the outside address, refused
// before any connection. https, so that no mixed-content rule refuses the map in our place.
TEST_F(WindowOutsideRequests, TheFrontendReachesLoopbackButNoHostOutsideTheMachine) {
    const auto outside = non_loopback_address();
    if (!outside) GTEST_SKIP() << "this machine has no IPv4 address but loopback: nothing is outside to refuse";
    auto near = Listener::on("127.0.0.1");
    auto far = Listener::on(*outside);
    ASSERT_TRUE(near && far) << "cannot listen on 127.0.0.1 and " << *outside;

    const std::string main_script = data_home_ + "/main.js";
    std::ofstream(main_script) << "require('./near.js');\nrequire('./far.js');\nsetInterval(() => {}, 1000);\n";
    std::ofstream(data_home_ + "/near.js")
        << "exports.near = 1;\n//# sourceMappingURL=https://127.0.0.1:" << near->port() << "/near.js.map\n";
    std::ofstream(data_home_ + "/far.js")
        << "exports.far = 1;\n//# sourceMappingURL=https://" << *outside << ":" << far->port() << "/far.js.map\n";
    auto node = NodeInspector::start_with({"--inspect=" + *outside + ":0", main_script});
    ASSERT_TRUE(node);
    CapturedProcess inspector(
        {BRIMLY_INSPECTOR_BINARY, "--direct", *outside + ":" + std::to_string(node->port())},
        window_environment(*display_, *bus_, data_home_));
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT))
        << "the page's WebSocket to " << *outside << " never arrived\n" << inspector.err();

    EXPECT_TRUE(eventually([&] { return near->connections() > 0; }, seconds(60)))
        << "the map on loopback was never asked for: nothing proves the page fetched\n" << inspector.err();
    // Both maps are asked for at once, as the scripts are announced; a moment more for the other.
    sleep(3);
    EXPECT_EQ(far->connections(), 0) << "a request left for " << *outside;
    EXPECT_TRUE(inspector.running());
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0);
}

}  // namespace
}  // namespace brimly::test
