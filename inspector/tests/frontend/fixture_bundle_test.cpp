// The build step over a small folder of awkward names, compiled into this test at build time.
#include "frontend/bundle.hpp"
#include "frontend_bundle_table.hpp"
#include "frontend_test_support.hpp"

#include <gtest/gtest.h>

namespace brimly {
namespace {

namespace fs = std::filesystem;
using bundle_data::RECORDS;

// The folder the table was generated from, fixed at build time and read again at run time so each
// record can be checked against the file it names.
const fs::path FIXTURE_DIR = BRIMLY_FIXTURE_DIR;

TEST(FixtureBundle, HoldsEveryFileInByteOrderOfThePaths) {
    // Written out by hand: "%" < "(" < upper case < "-" < "." < "/" < lower case < UTF-8 lead bytes.
    const std::vector<std::string_view> expected = {
        "%41.txt",
        "(paren)[bracket]{brace}.txt",
        "B.txt",
        "a-b.txt",
        "a.txt",
        "a/b/c/deep.txt",
        "abc.txt",
        "dollar$sign.js",
        "empty.txt",
        "hash#1.md",
        "nested/data.json",
        "nested/dir/index.html",
        "semi;amp&apos'.txt",
        "with space.svg",
        "\xc3\xbcn\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.txt",
    };
    // Asserted rather than expected, so a wrong count stops the test before the loop could index
    // RECORDS past its end.
    ASSERT_EQ(bundle_data::COUNT, expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(RECORDS[i].path, expected[i]);
}

// Each record must be reached by its own path and be that very entry, not an equal copy, and carry
// the file's current bytes and digest.
TEST(FixtureBundle, EveryRecordCarriesTheFileItNames) {
    for (const FrontendAsset& asset : RECORDS) {
        SCOPED_TRACE(asset.path);
        EXPECT_EQ(FrontendBundle::lookup(asset.path), &asset);
        const std::vector<std::byte> bytes = test::read_bytes(FIXTURE_DIR / std::string(asset.path));
        EXPECT_TRUE(test::same_bytes(asset.content, bytes));
        EXPECT_EQ(asset.sha256, test::sha256_of(bytes));
        // Only the modification time is compared here; the creation time is left out of this
        // check.
        EXPECT_EQ(asset.modified, test::times_of(FIXTURE_DIR / std::string(asset.path)).modified);
        // Content starts aligned, whatever came before it.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(asset.content.data()) % 16, 0u);
    }
}

// Fixed digests, independent of sha256_of, so the helper and the build step cannot agree on a
// wrong hash and still pass; empty.txt also shows an empty file becomes a record with empty
// content.
TEST(FixtureBundle, DigestsMatchKnownValues) {
    const FrontendAsset* empty = FrontendBundle::lookup("empty.txt");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->content.empty());
    EXPECT_EQ(empty->sha256, test::from_hex("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    const FrontendAsset* abc = FrontendBundle::lookup("abc.txt");
    ASSERT_NE(abc, nullptr);
    EXPECT_EQ(abc->sha256, test::from_hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// Backslashes become slashes, but nothing else is rewritten: no percent-decoding, no case folding,
// no Unicode normalisation, and a directory prefix or the empty key finds no record.
TEST(FixtureBundle, LookupIsExactOnAwkwardNames) {
    const std::vector<std::pair<std::string_view, std::string_view>> cases = {
        {"a\\b\\c\\deep.txt", "a/b/c/deep.txt"},
        {"nested\\dir\\index.html", "nested/dir/index.html"},
        {"%41.txt", "%41.txt"},
        {"A.txt", ""},  // no percent-decoding in either direction
        {"b.txt", ""},
        {"a", ""},
        {"a/", ""},
        {"a/b/c", ""},
        {"with%20space.svg", ""},
        {"u\xcc\x88n\xc3\xaf" "c\xc3\xb6" "d\xc3\xa9.txt", ""},  // decomposed form of the same name
        {"", ""},
    };
    for (const auto& [key, expected] : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(key)));
        const FrontendAsset* asset = FrontendBundle::lookup(key);
        // An empty expected path marks a key that must miss.
        if (expected.empty()) {
            EXPECT_EQ(asset, nullptr);
        } else {
            ASSERT_NE(asset, nullptr);
            EXPECT_EQ(asset->path, expected);
        }
    }
}

}  // namespace
}  // namespace brimly
