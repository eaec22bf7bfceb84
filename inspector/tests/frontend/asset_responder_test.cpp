// The responder over the shipped bundle: from request URI to status, content type and body.
#include "frontend/asset_responder.hpp"
#include "frontend/bundle.hpp"
#include "frontend_bundle_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <set>
#include <string>

// Counts every allocation of the process, so a test can show a call made none.
namespace {
std::atomic<std::size_t> allocations{0};
}
void* operator new(std::size_t size) {
    ++allocations;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace brimly {
namespace {

using namespace std::string_literals;

constexpr std::string_view JS = "text/javascript; charset=utf-8";
constexpr std::string_view PLAIN = "text/plain; charset=utf-8";

struct ReplyCase {
    std::string uri;
    std::string served;  // the record whose bytes are the body; empty for the 404 reply
    std::string_view content_type;
};

std::string_view as_text(std::span<const std::byte> body) {
    return {reinterpret_cast<const char*>(body.data()), body.size()};
}

TEST(AssetResponder, RequestPathsMapToRecordsOrTheNotFoundReply) {
    const std::string html = "text/html; charset=utf-8";
    const std::vector<ReplyCase> cases = {
        // The default document for an empty path, however it is spelt.
        {"devtools://devtools/", "js_app.html", html},
        {"devtools://devtools", "js_app.html", html},
        {"devtools://devtools?ws=x", "js_app.html", html},
        {"devtools://devtools/?ws=x", "js_app.html", html},
        {"", "js_app.html", html},
        {"/", "js_app.html", html},
        {"///", "js_app.html", html},
        {"devtools://devtools///", "js_app.html", html},
        // The frontend address itself: the query plays no part.
        {"devtools://devtools/js_app.html?ws=127.0.0.1:9229/0f2c&experiments=true&v8only=true", "js_app.html", html},
        {"http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/0f2c", "js_app.html", html},
        {"devtools://devtools/core/sdk/sdk.js#fragment", "core/sdk/sdk.js", JS},
        // Every leading slash goes; then backslashes become slashes inside the lookup.
        {"devtools://devtools//core/sdk/sdk.js", "core/sdk/sdk.js", JS},
        {"/core\\sdk\\sdk.js", "core/sdk/sdk.js", JS},
        {"devtools://devtools/core\\sdk\\sdk.js", "core/sdk/sdk.js", JS},
        {"devtools://devtools/\\core/sdk/sdk.js", "", PLAIN},
        {"/\\js_app.html", "", PLAIN},
        // Content types of the kinds the bundle holds.
        {"/Images/3d-center.svg", "Images/3d-center.svg", "image/svg+xml"},
        {"/Images/accelerometer-bottom.png", "Images/accelerometer-bottom.png", "image/png"},
        {"/core/i18n/locales/en-US.json", "core/i18n/locales/en-US.json", "application/json; charset=utf-8"},
        {"/models/issues_manager/descriptions/CoepCoopSandboxedIframeCannotNavigateToCoopPage.md",
         "models/issues_manager/descriptions/CoepCoopSandboxedIframeCannotNavigateToCoopPage.md",
         "text/markdown; charset=utf-8"},
        {"/application_tokens.css", "application_tokens.css", "text/css; charset=utf-8"},
        {"/embedder-static/embedderScript.js", "embedder-static/embedderScript.js", JS},
        {"/emulated_devices/optimized/MotoG4-portrait.avif", "emulated_devices/optimized/MotoG4-portrait.avif",
         "image/avif"},
        // Case, directories, trailing slashes, encodings and escapes all miss.
        {"/images/3d-center.svg", "", PLAIN},
        {"/js_app.html/", "", PLAIN},
        {"/core", "", PLAIN},
        {"/core/", "", PLAIN},
        {"/favicon.ico", "", PLAIN},
        {"/js%5Fapp.html", "", PLAIN},
        {"/%6As_app.html", "", PLAIN},
        {"/../js_app.html", "", PLAIN},
        {"/core/../js_app.html", "", PLAIN},
        {"/%2e%2e/js_app.html", "", PLAIN},
        {"/..%2fjs_app.html", "", PLAIN},
        {"/..\\js_app.html", "", PLAIN},
        {"/js_app.html\0"s, "", PLAIN},
        {"/js_app.html%00", "", PLAIN},
        {"/" + std::string(4096, 'a'), "", PLAIN},
        {"/" + std::string(4096, '\\'), "", PLAIN},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.uri));
        const std::size_t before = allocations;
        const AssetReply reply = reply_for_uri(c.uri);
        EXPECT_EQ(allocations - before, 0u) << "a reply allocates nothing";
        EXPECT_EQ(reply.content_type, c.content_type);
        if (c.served.empty()) {
            EXPECT_EQ(reply.status, 404);
            EXPECT_EQ(as_text(reply.body), "Not Found");
        } else {
            EXPECT_EQ(reply.status, 200);
            const FrontendAsset* asset = FrontendBundle::lookup(c.served);
            ASSERT_NE(asset, nullptr);
            // Borrowed, not copied: the very bytes of the record.
            EXPECT_EQ(reply.body.data(), asset->content.data());
            EXPECT_EQ(reply.body.size(), asset->content.size());
        }
    }
}

TEST(AssetResponder, EveryRecordIsServedBorrowedWithItsExtensionsContentType) {
    std::set<std::string> unknown;
    for (const FrontendAsset& asset : bundle_data::RECORDS) {
        SCOPED_TRACE(asset.path);
        const AssetReply reply = reply_for_uri("devtools://devtools/" + std::string(asset.path) + "?ws=x");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body.data(), asset.content.data());
        EXPECT_EQ(reply.body.size(), asset.content.size());
        EXPECT_EQ(reply.content_type, content_type_for(asset.path));
        if (reply.content_type == "application/octet-stream") unknown.insert(std::string(asset.path));
    }
    // The shipped bundle's only extensions the table does not know: the favicon, which the
    // window never asks for, and the React Native panels' pictures, which a script target
    // never shows.
    EXPECT_EQ(unknown, (std::set<std::string>{"Images/favicon.ico", "Images/react_native/learn-debugging-basics.jpg",
                                              "Images/react_native/learn-native-debugging.jpg",
                                              "Images/react_native/learn-react-native-devtools.jpg"}));
}

TEST(AssetResponder, ContentTypeFollowsTheExtensionAfterTheLastDot) {
    constexpr std::string_view OCTET = "application/octet-stream";
    const std::vector<std::pair<std::string, std::string_view>> cases = {
        {"a.js", JS},
        {"a.mjs", JS},
        {"a.md", "text/markdown; charset=utf-8"},
        {"a.css", "text/css; charset=utf-8"},
        {"a.svg", "image/svg+xml"},
        {"a.png", "image/png"},
        {"a.html", "text/html; charset=utf-8"},
        {"a.json", "application/json; charset=utf-8"},
        {"a.avif", "image/avif"},
        {"a.wasm", "application/wasm"},
        {"a.woff2", "font/woff2"},
        {"dir.v1/a.min.js", JS},
        // Without a dot the whole path is the extension.
        {"js", JS},
        {"a.JS", OCTET},
        {"a.Html", OCTET},
        {"a.htm", OCTET},
        {"a.", OCTET},
        {"", OCTET},
        {"a.j", OCTET},
        {"a.woff22", OCTET},
        {"a.json5", OCTET},
        {"archive.tar.gz", OCTET},
        // A dot in an earlier segment: the extension holds a "/" and matches nothing.
        {"dir.d/js", OCTET},
        {"a.js\0"s, OCTET},
        {"a.js?x", OCTET},
    };
    for (const auto& [path, expected] : cases) {
        EXPECT_EQ(content_type_for(path), expected) << testing::PrintToString(path);
    }
}

}  // namespace
}  // namespace brimly
