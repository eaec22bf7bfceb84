// WebView2Loader.dll from the program's folder: a missing one names the file and the system's error.
#include <gtest/gtest.h>

#include "window/webview2/module_loader.hpp"

namespace brimly {
namespace {

TEST(WebView2Loader, AMissingLoaderNamesTheFileAndTheSystemsError) {
    // The test binary's folder has no WebView2Loader.dll.
    const auto loader = load_webview2_loader();
    ASSERT_FALSE(loader);
    const auto& messages = loader.error().messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[0].starts_with("cannot load ")) << messages[0];
    EXPECT_TRUE(messages[0].ends_with("\\WebView2Loader.dll")) << messages[0];
    EXPECT_TRUE(messages[1].ends_with("(os error 126)")) << messages[1];
}

}  // namespace
}  // namespace brimly
