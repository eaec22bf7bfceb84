// The bundle compiled from the vendored frontend, checked against the files on disk.
#include "frontend/bundle.hpp"
#include "frontend_bundle_table.hpp"
#include "frontend_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace brimly {
namespace {

namespace fs = std::filesystem;
using bundle_data::COUNT;
using bundle_data::RECORDS;

const fs::path FRONTEND_DIR = BRIMLY_FRONTEND_DIR;

std::string longest_path() {
    return std::string(std::max_element(RECORDS.begin(), RECORDS.end(), [](const auto& a, const auto& b) {
                           return a.path.size() < b.path.size();
                       })->path);
}

TEST(FrontendBundle, EveryVendoredFileIsFoundWithItsBytesDigestAndTimes) {
    const std::vector<std::string> files = test::files_under(FRONTEND_DIR);
    ASSERT_EQ(files.size(), COUNT) << "the bundle must hold exactly the files of the folder";
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const FrontendAsset* asset = FrontendBundle::lookup(path);
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->path, path);
        const std::vector<std::byte> bytes = test::read_bytes(FRONTEND_DIR / path);
        EXPECT_TRUE(test::same_bytes(asset->content, bytes));
        EXPECT_EQ(asset->sha256, test::sha256_of(bytes));
        const test::FileTimes times = test::times_of(FRONTEND_DIR / path);
        EXPECT_EQ(asset->modified, times.modified);
        EXPECT_EQ(asset->created, times.created);
    }
}

TEST(FrontendBundle, RecordsAreInStrictByteOrder) {
    const auto unsigned_less = [](std::string_view a, std::string_view b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    };
    for (std::size_t i = 1; i < COUNT; ++i) {
        EXPECT_TRUE(unsigned_less(RECORDS[i - 1].path, RECORDS[i].path)) << RECORDS[i - 1].path << " / " << RECORDS[i].path;
    }
    for (std::size_t i = 0; i < COUNT; ++i) {
        const bundle_data::Probe& probe = bundle_data::PROBES[i];
        EXPECT_EQ(std::string_view(probe.path, probe.length), RECORDS[i].path);
    }
}

TEST(FrontendBundle, ShippedFrontendHasItsKnownShape) {
    ASSERT_EQ(COUNT, 799u);
    EXPECT_EQ(RECORDS[0].path, "Images/3d-center.svg");
    EXPECT_EQ(RECORDS[399].path, "models/issues_manager/descriptions/SameSiteNoneInsecureWarnRead.md");
    EXPECT_EQ(RECORDS[798].path, "worker_app.html");
    // The ends and the middle of the table are reached like any other record.
    for (std::size_t i : {std::size_t{0}, std::size_t{399}, std::size_t{798}}) {
        EXPECT_EQ(FrontendBundle::lookup(RECORDS[i].path), &RECORDS[i]);
    }
    EXPECT_EQ(longest_path().size(), 108u);
    // The document the window opens, and the empty script every entry page loads, which the
    // vendoring adds because the package leaves it to the embedder.
    const FrontendAsset* page = FrontendBundle::lookup("js_app.html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->content.size(), 907u);
    const FrontendAsset* embedder = FrontendBundle::lookup("embedder-static/embedderScript.js");
    ASSERT_NE(embedder, nullptr);
    EXPECT_EQ(embedder->content.size(), 0u);
}

// The search is steered by a few bytes of each probed path; only the final comparison looks at
// all of them. Keys one step from a record, in every position of the table, must still miss.
TEST(FrontendBundle, KeysNextToEveryRecordMissUnlessTheyAreRecords) {
    using namespace std::string_literals;
    std::set<std::string_view> paths;
    for (const FrontendAsset& asset : RECORDS) paths.insert(asset.path);
    for (const FrontendAsset& asset : RECORDS) {
        const std::string path(asset.path);
        std::string bumped = path;
        bumped.back() = static_cast<char>(bumped.back() + 1);
        std::string lowered = path;
        lowered.back() = static_cast<char>(lowered.back() - 1);
        std::string nul_inside = path;
        nul_inside[nul_inside.size() / 2] = '\0';
        for (const std::string& key : {path + "x", path + "\0"s, path + "/", path.substr(0, path.size() - 1), bumped,
                                       lowered, nul_inside, "\0"s + path, path + std::string(200, 'z')}) {
            SCOPED_TRACE(testing::PrintToString(key));
            const FrontendAsset* found = FrontendBundle::lookup(key);
            if (paths.contains(key)) {
                ASSERT_NE(found, nullptr);
                EXPECT_EQ(found->path, key);
            } else {
                EXPECT_EQ(found, nullptr) << "found " << found->path;
            }
        }
    }
}

std::string with_backslashes(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

struct LookupCase {
    std::string key;
    std::string expected;  // the record's path; empty for none
};

TEST(FrontendBundle, LookupMatchesExactlyAfterTurningBackslashesIntoSlashes) {
    using namespace std::string_literals;
    const std::string longest = longest_path();
    const std::vector<LookupCase> cases = {
        {"js_app.html", "js_app.html"},
        {"core/sdk/sdk.js", "core/sdk/sdk.js"},
        {"core/sdk/sdk-meta.js", "core/sdk/sdk-meta.js"},
        {"core\\sdk\\sdk.js", "core/sdk/sdk.js"},
        {"core/sdk\\sdk.js", "core/sdk/sdk.js"},
        {"Images/3d-center.svg", "Images/3d-center.svg"},
        {"Tests.js", "Tests.js"},
        // The longest path with backslashes fills the normalisation buffer exactly.
        {with_backslashes(longest), longest},
        // Nothing but the backslash is normalised.
        {"/js_app.html", ""},
        {"\\js_app.html", ""},
        {"images/3d-center.svg", ""},
        {"JS_APP.HTML", ""},
        {"js_app.html/", ""},
        {"js_app.html ", ""},
        {"js_app.htm", ""},
        {"core//sdk/sdk.js", ""},
        {"./js_app.html", ""},
        {"core/./sdk/sdk.js", ""},
        // Directories are not records.
        {"core", ""},
        {"core/", ""},
        {"core/sdk", ""},
        {"core\\sdk\\", ""},
        // Hostile forms never reach another file.
        {"", ""},
        {"..", ""},
        {"../js_app.html", ""},
        {"core/../js_app.html", ""},
        {"core\\..\\js_app.html", ""},
        {"js%5Fapp.html", ""},
        {"core%2Fsdk%2Fsdk.js", ""},
        {"%2e%2e/js_app.html", ""},
        {"js_app.html\0"s, ""},
        {"\0js_app.html"s, ""},
        {"js_app\0.html"s, ""},
        {std::string(1000, 'z'), ""},
        {std::string(1000, '\\'), ""},
        {longest + "x", ""},
        {with_backslashes(longest) + "\\", ""},
        // Equal 16-byte prefixes, so the bytes beyond them decide; NULs pad like the prefixes do.
        {"models/issues_manager/descriptions/zzz.md", ""},
        {"models/issues_manager/descriptions/", ""},
        {"Tests.js\0\0\0\0\0\0\0\0\0\0"s, ""},
        {"Tests.js\0"s, ""},
        {"Tests.j", ""},
        // Before the first and after the last record.
        {"A", ""},
        {"\x01", ""},
        {"~", ""},
        {"\xff\xff", ""},
    };
    for (const LookupCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.key));
        const FrontendAsset* asset = FrontendBundle::lookup(c.key);
        if (c.expected.empty()) {
            EXPECT_EQ(asset, nullptr) << "found " << asset->path;
        } else {
            ASSERT_NE(asset, nullptr);
            EXPECT_EQ(asset->path, c.expected);
        }
    }
}

}  // namespace
}  // namespace brimly
