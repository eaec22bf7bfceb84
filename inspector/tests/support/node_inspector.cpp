#include "node_inspector.hpp"

#include <cstdlib>
#include <filesystem>
#include <sstream>

namespace brimly::test {

std::optional<std::string> NodeInspector::executable() {
#ifdef _WIN32
    // Only a Windows node can be started, watched and stopped from a Windows test; under Wine
    // there is none, and the live run is checked from the Linux side instead.
    constexpr char separator = ';';
    constexpr const char* name = "node.exe";
#else
    constexpr char separator = ':';
    constexpr const char* name = "node";
#endif
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::stringstream dirs(path);
    std::string dir;
    // PATH entries are tried in order, and the first one holding a regular file with node's name
    // wins.
    while (std::getline(dirs, dir, separator)) {
        const std::filesystem::path candidate = std::filesystem::path(dir) / name;
        // Passing an error code keeps is_regular_file from throwing on a directory it cannot
        // examine; such an entry is simply skipped.
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
    }
    return std::nullopt;
}

std::unique_ptr<NodeInspector> NodeInspector::start(const std::string& host, const std::string& script) {
    // Port 0 makes node take any free port; the real port is read back from node's announcement.
    return start_with({"--inspect=" + host + ":0", "-e", script});
}

std::unique_ptr<NodeInspector> NodeInspector::start_with(const std::vector<std::string>& arguments) {
    const auto node = executable();
    if (!node) return nullptr;
    return start_node_at(*node, arguments);
}

std::unique_ptr<NodeInspector> NodeInspector::start_node_at(const std::string& node,
                                                           const std::vector<std::string>& arguments) {
    auto inspector = std::unique_ptr<NodeInspector>(new NodeInspector);
    std::vector<std::string> argv{node};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    inspector->process_ = std::make_unique<ChildProcess>(argv);
    const auto line = inspector->process_->wait_for_stderr_line("Debugger listening on ws://", std::chrono::seconds(60));
    // With no announcement, the partly built inspector is discarded with its process object.
    if (!line) return nullptr;
    // "Debugger listening on ws://127.0.0.1:40123/uuid"
    inspector->websocket_url_ = line->substr(line->find("ws://"));
    const std::string rest = inspector->websocket_url_.substr(5);
    const std::size_t slash = rest.find('/');
    const std::size_t colon = rest.rfind(':', slash);
    inspector->port_ = std::atoi(rest.substr(colon + 1, slash - colon - 1).c_str());
    return inspector;
}

}  // namespace brimly::test
