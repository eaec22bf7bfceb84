#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

// Where a test can see whether a request left the machine: an IPv4 address of this machine that
// is not loopback (what the web view counts as outside), and sockets that note who connects.
namespace brimly::test {

// The first such address of an interface that is up; none on a machine with loopback only.
std::optional<std::string> non_loopback_address();

// A listening socket on `address` (IPv4), on a port the system picks.
class CountingListener {
public:
    static std::unique_ptr<CountingListener> on(const std::string& address);
    ~CountingListener();
    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;

    [[nodiscard]] int port() const noexcept { return port_; }
    // Connections so far; each is taken, its first line kept when one comes within a second (a
    // plain HTTP request's "GET /path HTTP/1.1"; nothing for TLS), and closed.
    int connections();
    // The paths of the plain HTTP requests among them.
    const std::vector<std::string>& paths() {
        connections();
        return paths_;
    }

private:
    CountingListener() = default;
    int fd_ = -1;
    int port_ = 0;
    int connections_ = 0;
    std::vector<std::string> paths_;
};

// Writes into `folder` a node script that loads two modules, each naming its source map over
// https (so that no mixed-content rule refuses it in the view's place): one on 127.0.0.1 at
// `near_port`, one on `far_host` at `far_port`. The script's path; it runs until ended.
std::string write_scripts_naming_maps(const std::string& folder, int near_port, const std::string& far_host,
                                      int far_port);

}  // namespace brimly::test
