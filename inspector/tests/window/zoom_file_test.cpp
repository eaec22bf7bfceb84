// The zoom factor's file, as both backends read and write it: the factor reads back, the folders
// on the way are the user's alone, and a file that holds no factor, or a folder that cannot be
// made, leaves 100 %.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "window/zoom_file.hpp"

namespace brimly {
namespace {

namespace fs = std::filesystem;

class ZoomFile : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("brimly-zoom-file-" + std::string(
            ::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    static std::string text_of(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path folder_;
};

TEST_F(ZoomFile, ASavedFactorReadsBackFromFoldersMadeForTheUserAlone) {
    const fs::path file = folder_ / "data" / "brimly_inspector" / "zoom";
    EXPECT_EQ(read_saved_zoom(file), 1.0);
    save_zoom(file, 1.5);
    EXPECT_EQ(text_of(file), "1.5\n");
    EXPECT_EQ(read_saved_zoom(file), 1.5);
    save_zoom(file, 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(read_saved_zoom(file), 1.0 / 3.0);
    // Renamed into place: nothing but the file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
#ifndef _WIN32
    for (const fs::path& made : {folder_ / "data", file.parent_path()}) {
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all) << made;
    }
#endif
}

TEST_F(ZoomFile, WhatHoldsNoFactorReadsAsOneAndAFolderThatCannotBeMadeSavesNothing) {
    const fs::path file = folder_ / "zoom";
    for (const char* text : {"", "large", "9\n", "0.1", "1.25 and more"}) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(read_saved_zoom(file), 1.0) << text;
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "1.25\r\n";
    EXPECT_EQ(read_saved_zoom(file), 1.25);
#ifndef _WIN32
    // A link in the file's place is not followed.
    fs::create_symlink(file, folder_ / "linked");
    EXPECT_EQ(read_saved_zoom(folder_ / "linked"), 1.0);
    fs::remove(folder_ / "linked");
#endif

    // Where a folder should be, a file: the zoom stays for this run only.
    save_zoom(file / "inner" / "zoom", 2.0);
    EXPECT_EQ(text_of(file), "1.25\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace brimly
