// The outside-request rule holds when its compiled list cannot be saved where it usually is: the
// real program, its real window under Xvfb, with the cache folder on a full file system (a small
// tmpfs the test mounts, when it runs as root) or a file in the list's folder's place, and the
// temporary folder unusable. As in window_outside_requests_test.cpp, the page under --direct
// attaches to node on an address of this machine that is not loopback and is told of two source
// maps, one on loopback and one on that address: the first is fetched, the second never, and when
// the list could be saved nowhere the user is told how the rule holds instead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <fstream>
#include <string>
#include <vector>

#include "live_session.hpp"
#include "node_inspector.hpp"
#include "outside_listener.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

using std::chrono::seconds;

// Where the rule's list goes: the cache folder, the session's runtime folder, the temporary folder.
struct BrokenPlaces {
    const char* name;
    bool cache_full;           // on the full file system; else a file sits in the list's folder's place
    bool runtime_full;         // the runtime folder on the full file system too
    bool told_of_proxy;        // the list fits nowhere: the proxy holds the rule, and the user is told
};

void PrintTo(const BrokenPlaces& broken, std::ostream* out) { *out << broken.name; }

const BrokenPlaces CASES[] = {
    {"CacheAndTemporaryFolderFull", true, false, false},
    {"EveryFolderFull", true, true, true},
    {"FileInTheFoldersPlaceAndNoTemporaryFolder", false, false, false},
};

// A tmpfs at `path` for as long as the object lives.
class Mount {
public:
    Mount(const std::string& path, const char* options) : path_(path) {
        std::filesystem::create_directories(path);
        mounted_ = mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
    }
    ~Mount() {
        if (mounted_) umount2(path_.c_str(), MNT_DETACH);
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    [[nodiscard]] bool mounted() const noexcept { return mounted_; }

private:
    std::string path_;
    bool mounted_ = false;
};

// Writes into `folder` until its file system has no byte left.
void fill(const std::string& folder) {
    const int fd = open((folder + "/filler").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::vector<char> block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

void set_variable(Environment& environment, const std::string& name, const std::string& value) {
    std::erase_if(environment.set, [&](const auto& entry) { return entry.first == name; });
    environment.set.emplace_back(name, value);
}

class WindowOutsideRule : public WindowSessionTest, public testing::WithParamInterface<BrokenPlaces> {};

TEST_P(WindowOutsideRule, NoRequestLeavesTheMachine) {
    const BrokenPlaces& broken = GetParam();
    if (broken.cache_full && geteuid() != 0) GTEST_SKIP() << "a full file system needs a tmpfs, which only root mounts";
    const auto outside = non_loopback_address();
    if (!outside) GTEST_SKIP() << "this machine has no IPv4 address but loopback: nothing is outside to refuse";
    auto near = CountingListener::on("127.0.0.1");
    auto far = CountingListener::on(*outside);
    ASSERT_TRUE(near && far) << "cannot listen on 127.0.0.1 and " << *outside;

    Environment environment = window_environment(*display_, *bus_, data_home_);
    std::string runtime = session_runtime_dir(data_home_);
    const std::string full = data_home_ + "/full";
    std::unique_ptr<Mount> disk;
    std::unique_ptr<Mount> sandbox_info;
    if (broken.cache_full) {
        disk = std::make_unique<Mount>(full, "size=512k,mode=0755");
        ASSERT_TRUE(disk->mounted()) << "cannot mount a tmpfs at " << full;
        set_variable(environment, "XDG_CACHE_HOME", full + "/cache");
        std::filesystem::create_directories(full + "/tmp");
        set_variable(environment, "TMPDIR", full + "/tmp");
        if (broken.runtime_full) {
            runtime = full + "/runtime";
            std::filesystem::create_directories(runtime);
            chmod(runtime.c_str(), 0700);
            // Where WebKit's sandbox writes what it tells its web process; without room it starts
            // none, and there would be no page to refuse anything.
            sandbox_info = std::make_unique<Mount>(runtime + "/.flatpak", "size=1m,mode=0700");
            ASSERT_TRUE(sandbox_info->mounted());
            set_variable(environment, "XDG_RUNTIME_DIR", runtime);
        }
        fill(full);
    } else {
        std::filesystem::create_directories(data_home_ + "/cache/brimly_inspector");
        std::ofstream(data_home_ + "/cache/brimly_inspector/content-filters") << "not a folder";
        set_variable(environment, "TMPDIR", data_home_ + "/no such folder");
    }

    const std::string main_script = write_scripts_naming_maps(data_home_, near->port(), *outside, far->port());
    auto node = NodeInspector::start_with({"--inspect=" + *outside + ":0", main_script});
    ASSERT_TRUE(node);
    CapturedProcess inspector({BRIMLY_INSPECTOR_BINARY, "--direct", *outside + ":" + std::to_string(node->port())},
                              environment);
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT))
        << "the page's WebSocket to " << *outside << " never arrived\n" << inspector.err();

    EXPECT_TRUE(eventually([&] { return near->connections() > 0; }, seconds(60)))
        << "the map on loopback was never asked for: nothing proves the page fetched\n" << inspector.err();
    sleep(3);
    EXPECT_EQ(far->connections(), 0) << "a request left for " << *outside << "\n" << inspector.err();
    const bool told = inspector.err().find("refused through the web view's proxy settings") != std::string::npos;
    EXPECT_EQ(told, broken.told_of_proxy) << inspector.err();
    // A folder made only to compile the list in is gone once the list is held.
    for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
        EXPECT_EQ(entry.path().filename().string().rfind("brimly_inspector-", 0), std::string::npos) << entry.path();
    }
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0);
}

INSTANTIATE_TEST_SUITE_P(BrokenFolders, WindowOutsideRule, testing::ValuesIn(CASES),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brimly::test
