// The private data folders on real files: what is made, what is tightened, and what is left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/private_folder.hpp"

namespace brimly::test {
namespace {

mode_t mode_of(const std::string& path) {
    struct stat status{};
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class PrivateFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/brimly_private_folder_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    std::string root_;
};

TEST_F(PrivateFolder, MissingFoldersAreMadeOwnerOnlyWhateverTheMask) {
    const mode_t before = umask(0);
    const auto made = private_folder::make_private(root_ + "/share/brimly_inspector");
    umask(before);
    ASSERT_TRUE(made) << testing::PrintToString(made.error().messages());
    EXPECT_EQ(mode_of(root_ + "/share"), 0700u);
    EXPECT_EQ(mode_of(root_ + "/share/brimly_inspector"), 0700u);
}

// A folder an older run left open to others: it and what is under it lose others' access, the
// owner's own bits stay; a link is not followed, and a FIFO is neither opened nor changed.
TEST_F(PrivateFolder, AnExistingLooseTreeIsTightenedAndLinksAndFifosAreLeft) {
    const std::string folder = root_ + "/brimly_inspector";
    const std::string outside = root_ + "/someone_elses";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((folder + "/localstorage").c_str(), 0777), 0);
    ASSERT_EQ(mkdir((folder + "/localstorage/deeper").c_str(), 0751), 0);
    std::ofstream(folder + "/localstorage/deeper/history") << "typed secret";
    std::ofstream(folder + "/zoom") << "1.25";
    std::ofstream(outside) << "not ours to change";
    ASSERT_EQ(chmod((folder + "/localstorage/deeper/history").c_str(), 0664), 0);
    ASSERT_EQ(chmod((folder + "/zoom").c_str(), 0744), 0);
    ASSERT_EQ(chmod(outside.c_str(), 0644), 0);
    ASSERT_EQ(symlink(outside.c_str(), (folder + "/link").c_str()), 0);
    ASSERT_EQ(mkfifo((folder + "/fifo").c_str(), 0666), 0);
    ASSERT_EQ(chmod((folder + "/fifo").c_str(), 0666), 0);

    const auto made = private_folder::make_private(folder);
    ASSERT_TRUE(made) << testing::PrintToString(made.error().messages());

    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder + "/localstorage"), 0700u);
    EXPECT_EQ(mode_of(folder + "/localstorage/deeper"), 0700u);
    EXPECT_EQ(mode_of(folder + "/localstorage/deeper/history"), 0600u);
    EXPECT_EQ(mode_of(folder + "/zoom"), 0700u);
    EXPECT_EQ(mode_of(outside), 0644u);
    EXPECT_EQ(mode_of(folder + "/fifo"), 0666u);
}

TEST_F(PrivateFolder, AFileInTheFoldersPlaceIsAFailure) {
    std::ofstream(root_ + "/brimly_inspector") << "";
    EXPECT_FALSE(private_folder::make_private(root_ + "/brimly_inspector"));
    EXPECT_FALSE(private_folder::make_private(root_ + "/brimly_inspector/below"));
}

// What the process makes afterwards is private; the mask the user started with stays known, for
// what the program starts for the user.
TEST_F(PrivateFolder, NewFilesArePrivateAndTheUsersMaskIsKept) {
    const mode_t before = umask(0);
    umask(before);
    private_folder::keep_new_files_private();
    const std::string file = root_ + "/new";
    const int fd = open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(mkdir((root_ + "/new_folder").c_str(), 0777), 0);
    const mode_t now = umask(before);
    EXPECT_EQ(mode_of(file), 0600u & ~before);
    EXPECT_EQ(mode_of(root_ + "/new_folder"), 0700u & ~before);
    EXPECT_EQ(now, before | 077);
    EXPECT_EQ(private_folder::user_file_mask(), before);
}

}  // namespace
}  // namespace brimly::test
