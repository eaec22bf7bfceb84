#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.hpp"

// A real `node --inspect` process for tests, on a port the system picks.
namespace brimly::test {

class NodeInspector {
public:
    // `host` as node's --inspect takes it: 127.0.0.1, [::1] or localhost. `script` is run with -e.
    static std::unique_ptr<NodeInspector> start(const std::string& host = "127.0.0.1",
                                                const std::string& script = "setInterval(() => {}, 1000)");
    // node with these arguments (which must open an inspector) once it says where it listens.
    static std::unique_ptr<NodeInspector> start_with(const std::vector<std::string>& arguments);
    // The same with the node at `node` instead of the one on PATH.
    static std::unique_ptr<NodeInspector> start_node_at(const std::string& node, const std::vector<std::string>& arguments);
    // Path of node, or none when this machine has none (tests then skip).
    static std::optional<std::string> executable();

    // "HOST:PORT" as node printed it, and the WebSocket address it listens on.
    [[nodiscard]] const std::string& websocket_url() const noexcept { return websocket_url_; }
    [[nodiscard]] int port() const noexcept { return port_; }
    ChildProcess& process() noexcept { return *process_; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::string websocket_url_;
    int port_ = 0;
};

}  // namespace brimly::test
