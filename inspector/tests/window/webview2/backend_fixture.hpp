#pragma once

// What the WebView2 backend's tests share: a backend opened against the tests' runtime, and the
// frontend's page on it with a folder of files to read.
#include <windows.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/wide_text.hpp"
#include "frontend/asset_responder.hpp"
#include "frontend/frontend_names.hpp"
#include "local_files/reader.hpp"
#include "webview2_fakes.hpp"
#include "window/inspector_window.hpp"
#include "window/page/frontend_page.hpp"
#include "window/webview2/window_webview2.hpp"

namespace brimly {

inline constexpr char ADDRESS[] = "http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/abc";
inline constexpr char WEBVIEW_FAILURE[] = "failed to create webview (is the WebView2 runtime installed?)";

inline Result<void> open(WebView2Backend& backend, std::string address = ADDRESS) {
    backend.create_loop();
    if (auto window = backend.create_window(WINDOW_TITLE); !window) return window;
    return backend.build_webview({std::move(address), FRONTEND_SCHEME, &serve_asset});
}

inline bool logged(const std::vector<std::string>& log, std::string_view entry) {
    return std::find(log.begin(), log.end(), entry) != log.end();
}

inline std::string as_text(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

inline constexpr char FRONTEND[] = "http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/abc";

// A folder of the test's own under the Windows temporary folder, and its file:/// address.
class WebView2LocalFilesChannel : public ::testing::Test {
protected:
    void SetUp() override {
        // Built from UTF-8 text: a narrow literal would go through the ANSI code page.
        folder_ = std::filesystem::temp_directory_path() / std::filesystem::path(u8"brimly-local-files-源");
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_ / "dist");
        std::ofstream(folder_ / std::filesystem::path(u8"äpp.ts"), std::ios::binary) << BYTES;
        backend_.create_loop();
        ASSERT_TRUE(backend_.create_window(WINDOW_TITLE));
        ASSERT_TRUE(backend_.build_webview({FRONTEND, FRONTEND_SCHEME, &serve_asset, page_.scripts(), &page_}));
        runtime_.webview->source = L"http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/abc";
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }

    // "file:///C:/users/…/brimly-local-files-%E6%BA%90/<name>"
    [[nodiscard]] std::string address_of(const std::string& name) const {
        const auto generic = (folder_ / std::filesystem::path(std::u8string(name.begin(), name.end()))).generic_u8string();
        std::string address = "file:///";
        for (const char8_t c : generic) {
            const auto byte = static_cast<unsigned char>(c);
            if (std::isalnum(byte) != 0 || std::string_view("/._-:").find(static_cast<char>(c)) != std::string_view::npos) {
                address.push_back(static_cast<char>(c));
            } else {
                static constexpr char HEX[] = "0123456789ABCDEF";
                address += {'%', HEX[byte >> 4], HEX[byte & 15]};
            }
        }
        return address;
    }

    // What the page gets back for a message from `sender`, if anything: the answer comes from a
    // reader thread through the window's own messages.
    std::optional<std::string> send(const std::wstring& sender, const std::string& text) {
        auto args = fakes::make_fake<fakes::FakeMessageArgs>();
        args->source = sender;
        args->text = wide_from_utf8(text);
        runtime_.webview->posted.clear();
        EXPECT_EQ(runtime_.webview->on_message->Invoke(runtime_.webview.get(), args.get()), S_OK);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (runtime_.webview->posted.empty() && std::chrono::steady_clock::now() < deadline) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (runtime_.webview->posted.empty()) return std::nullopt;
        EXPECT_EQ(runtime_.webview->posted.size(), 1u);
        return runtime_.webview->posted.front();
    }

    static std::string data_answer(int id, std::string_view bytes) {
        return "{\"brimlyLocalFile\":[{\"id\":" + std::to_string(id) + ",\"document\":\"d0c\"}],\"data\":\"" +
               encode_base64(bytes) + "\"}";
    }

    static constexpr char BYTES[] = "const \xc3\xa4: number = 1;\n";
    fakes::Runtime runtime_;
    WebView2Backend backend_{&fakes::fake_environment_source};
    FrontendPage page_{backend_, FRONTEND_SCHEME};
    std::filesystem::path folder_;
};

}  // namespace brimly
