// The zoom on WebView2: the saved factor at the start, every change saved, against the tests' runtime.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "backend_fixture.hpp"

namespace brimly {
namespace {

// The runtime's zoom keys are on; the saved factor is applied at the start and each change saved
// under the user's local application data.
TEST(WebView2Backend, TheZoomFactorIsAppliedAtTheStartAndEveryChangeSaved) {
    wchar_t pattern[MAX_PATH] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH, pattern), 0u);
    const std::filesystem::path local = std::filesystem::path(pattern) / L"brimly_zoom_test";
    std::filesystem::remove_all(local);
    std::filesystem::create_directories(local / L"brimly_inspector");
    std::ofstream(local / L"brimly_inspector" / L"zoom") << "1.25\n";
    const wchar_t* before = _wgetenv(L"LOCALAPPDATA");
    const std::wstring kept = before != nullptr ? before : L"";
    _wputenv_s(L"LOCALAPPDATA", local.wstring().c_str());

    fakes::Runtime runtime;
    WebView2Backend backend(&fakes::fake_environment_source);
    ASSERT_TRUE(open(backend));
    EXPECT_DOUBLE_EQ(runtime.controller->zoom, 1.25);
    ASSERT_TRUE(runtime.controller->on_zoom);
    runtime.controller->zoom = 1.5;
    EXPECT_EQ(runtime.controller->on_zoom->Invoke(runtime.controller.get(), nullptr), S_OK);
    std::ifstream in(local / L"brimly_inspector" / L"zoom");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "1.5\n");
    in.close();

    _wputenv_s(L"LOCALAPPDATA", kept.c_str());
    std::filesystem::remove_all(local);
}

}  // namespace
}  // namespace brimly
