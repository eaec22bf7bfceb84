// The bundle as the Windows build embeds it: generated on the build machine, assembled into COFF
// sections, read back from the running image.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "frontend/asset_responder.hpp"
#include "frontend/bundle.hpp"

namespace brimly {
namespace {

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string_view as_text(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(WindowsBundle, EveryFrontendFileReadsBackByteForByte) {
    const std::filesystem::path root = BRIMLY_FRONTEND_DIR;
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        ++files;
        const std::string key = std::filesystem::relative(entry.path(), root).generic_string();
        const FrontendAsset* asset = FrontendBundle::lookup(key);
        ASSERT_NE(asset, nullptr) << key;
        EXPECT_EQ(asset->path, key);
        // Compared as text so that a mismatch names the file, not a byte dump.
        EXPECT_TRUE(as_text(asset->content) == file_bytes(entry.path())) << key;
    }
    EXPECT_GT(files, 0u);
}

TEST(WindowsBundle, TheResponderServesTheEntryDocument) {
    const AssetReply reply = reply_for_uri("devtools://localhost/js_app.html?ws=127.0.0.1:9229/abc");
    const FrontendAsset* asset = FrontendBundle::lookup("js_app.html");
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.data(), asset->content.data());  // borrowed from the image, not copied
    EXPECT_EQ(reply.body.size(), asset->content.size());
    EXPECT_EQ(reply_for_uri("devtools://localhost/no/such/file.js").status, 404);
}

}  // namespace
}  // namespace brimly
