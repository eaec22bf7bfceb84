// What the real program leaves on disk and hands its children, after a real window run under Xvfb:
// the data and cache folders, and everything WebKit's processes wrote in them (local storage, the
// caches, the compiled list) and the program itself (the zoom), are the user's alone whatever the
// mask it was started with; and WebKit's processes hold no descriptor the program opened.
#include <gtest/gtest.h>

#include <linux/kcmp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "live_session.hpp"
#include "node_inspector.hpp"
#include "window/inspector_window.hpp"

namespace brimly::test {
namespace {

using std::chrono::seconds;
namespace fs = std::filesystem;

// The entries under `folder` that others may reach: any group or other bit set.
std::vector<std::string> open_to_others(const std::string& folder) {
    std::vector<std::string> loose;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
        struct stat status{};
        if (lstat(it->path().c_str(), &status) != 0 || S_ISLNK(status.st_mode)) continue;
        if ((status.st_mode & 077) != 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", status.st_mode & 07777);
            loose.push_back(it->path().string() + " " + mode);
        }
    }
    return loose;
}

bool any_file_under(const std::string& folder, const std::string& extension) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; it != end; it.increment(ec)) {
        if (it->path().extension() == extension) return true;
    }
    return false;
}

class WindowPrivateData : public WindowSessionTest, public testing::WithParamInterface<mode_t> {};

TEST_P(WindowPrivateData, FoldersAndFilesAreTheUsersAloneWhateverTheMask) {
    const std::string data = data_home_ + "/data/brimly_inspector";
    const std::string cache = data_home_ + "/cache/brimly_inspector";
    // An older run's folders, open to everyone.
    fs::create_directories(data + "/localstorage");
    fs::create_directories(cache);
    std::ofstream(data + "/localstorage/older.localstorage") << "typed secret";
    chmod(data.c_str(), 0755);
    chmod((data + "/localstorage").c_str(), 0777);
    chmod((data + "/localstorage/older.localstorage").c_str(), 0644);
    chmod(cache.c_str(), 0775);

    auto node = NodeInspector::start();
    ASSERT_TRUE(node);
    const mode_t before = umask(GetParam());
    CapturedProcess inspector({BRIMLY_INSPECTOR_BINARY, "127.0.0.1:" + std::to_string(node->port())},
                              window_environment(*display_, *bus_, data_home_));
    umask(before);
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector.err();
    // The program's own file, and WebKit's: the frontend keeps its settings in local storage.
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"Control_L+equal"}));
    EXPECT_TRUE(eventually([&] { return fs::exists(data + "/zoom") && any_file_under(data, ".localstorage-wal"); },
                           seconds(60)))
        << "nothing written to look at";
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0);

    EXPECT_TRUE(any_file_under(cache, ""));
    EXPECT_EQ(open_to_others(data), std::vector<std::string>{});
    EXPECT_EQ(open_to_others(cache), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Masks, WindowPrivateData, testing::Values(mode_t{022}, mode_t{0}),
                         [](const auto& info) { return info.param == 0 ? "Mask000" : "Mask022"; });

// Whether descriptor `a` of process `pa` and `b` of `pb` are one open file.
bool same_file(int pa, int a, int pb, int b) { return syscall(SYS_kcmp, pa, pb, KCMP_FILE, a, b) == 0; }

std::vector<int> descriptors(int pid) {
    std::vector<int> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

class WindowDescriptors : public WindowSessionTest {};

// Every process below the program (WebKit's network and web processes, its sandbox, its bus
// proxy) against the program's descriptors. What they may share with it: the standard streams,
// what the program itself inherited from this test, and /dev/urandom, which WebKit's allocator
// opens without close-on-exec in every process it starts. --direct: the page reaches node itself,
// through no socket of the program's.
TEST_F(WindowDescriptors, WebKitsProcessesHoldNoDescriptorOfTheProgram) {
    auto node = NodeInspector::start();
    ASSERT_TRUE(node);
    CapturedProcess inspector({BRIMLY_INSPECTOR_BINARY, "--direct", "127.0.0.1:" + std::to_string(node->port())},
                              window_environment(*display_, *bus_, data_home_));
    ASSERT_TRUE(node->process().wait_for_stderr_line("Debugger attached.", ATTACH_TIMEOUT)) << inspector.err();
    // A zoom saved, as a descriptor the program opens while WebKit runs.
    ASSERT_TRUE(send_keys(display_->name(), WINDOW_TITLE, {"Control_L+equal"}));
    ASSERT_TRUE(eventually([&] { return fs::exists(data_home_ + "/data/brimly_inspector/zoom"); }, seconds(30)));

    const int program = inspector.pid();
    const std::vector<int> children = descendant_processes(program, "");
    ASSERT_FALSE(descendant_processes(program, "WebKitWebProces").empty());
    ASSERT_FALSE(descendant_processes(program, "WebKitNetworkPr").empty());
    std::vector<std::string> shared;
    for (const int mine : descriptors(program)) {
        if (mine <= 2) continue;
        const auto inherited = descriptors(getpid());
        if (std::any_of(inherited.begin(), inherited.end(),
                        [&](int ours) { return same_file(getpid(), ours, program, mine); })) {
            continue;
        }
        std::error_code ec;
        const auto target = fs::read_symlink("/proc/" + std::to_string(program) + "/fd/" + std::to_string(mine), ec);
        if (target == "/dev/urandom") continue;
        for (const int child : children) {
            for (const int theirs : descriptors(child)) {
                if (same_file(program, mine, child, theirs)) {
                    shared.push_back(std::to_string(mine) + " (" + target.string() + ") in process " +
                                     std::to_string(child) + " as " + std::to_string(theirs));
                }
            }
        }
    }
    EXPECT_EQ(shared, std::vector<std::string>{});
    ASSERT_TRUE(request_window_close(display_->name(), WINDOW_TITLE));
    EXPECT_EQ(inspector.wait_for_exit(EXIT_TIMEOUT), 0);
}

}  // namespace
}  // namespace brimly::test
