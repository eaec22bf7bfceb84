// The reply body's stream over a real bundle record: reads, seeks, stats, and readers on two
// threads at once, as the runtime reads replies off the main thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frontend/bundle.hpp"
#include "webview2_fakes.hpp"
#include "window/webview2/reply_stream.hpp"

namespace brimly {
namespace {

using wv2::ComRef;

std::string as_text(std::span<const std::byte> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const std::byte> entry_document() {
    const FrontendAsset* asset = FrontendBundle::lookup("js_app.html");
    return asset != nullptr ? asset->content : std::span<const std::byte>{};
}

std::uint64_t seek(IStream* stream, std::int64_t move, DWORD origin, HRESULT expected = S_OK) {
    LARGE_INTEGER distance{};
    distance.QuadPart = move;
    ULARGE_INTEGER position{};
    EXPECT_EQ(stream->Seek(distance, origin, &position), expected) << move << " from " << origin;
    return position.QuadPart;
}

TEST(BorrowedStream, ReadsTheRecordInPiecesToItsEnd) {
    const auto bytes = entry_document();
    ASSERT_GT(bytes.size(), 100u);
    const auto stream = wv2::make_borrowed_stream(bytes);
    std::string read;
    char piece[37];
    ULONG got = 0;
    while (stream->Read(piece, sizeof piece, &got) == S_OK) read.append(piece, got);
    read.append(piece, got);  // the short last piece, with S_FALSE
    EXPECT_TRUE(read == as_text(bytes));
    EXPECT_EQ(stream->Read(piece, sizeof piece, &got), S_FALSE);
    EXPECT_EQ(got, 0u);
}

TEST(BorrowedStream, SeeksFromEveryOriginAndStatsTheRecord) {
    const auto bytes = entry_document();
    const auto stream = wv2::make_borrowed_stream(bytes);
    const auto size = static_cast<std::int64_t>(bytes.size());
    EXPECT_EQ(seek(stream.get(), 10, STREAM_SEEK_SET), 10u);
    EXPECT_EQ(seek(stream.get(), 5, STREAM_SEEK_CUR), 15u);
    EXPECT_EQ(seek(stream.get(), -4, STREAM_SEEK_END), static_cast<std::uint64_t>(size - 4));
    EXPECT_TRUE(fakes::read_all(stream.get()) == as_text(bytes.subspan(bytes.size() - 4)));
    // Before the start is refused and moves nothing; past the end reads nothing.
    seek(stream.get(), -1, STREAM_SEEK_SET, STG_E_INVALIDFUNCTION);
    seek(stream.get(), -size - 1, STREAM_SEEK_CUR, STG_E_INVALIDFUNCTION);
    EXPECT_EQ(seek(stream.get(), 0, STREAM_SEEK_CUR), static_cast<std::uint64_t>(size));
    EXPECT_EQ(seek(stream.get(), 100, STREAM_SEEK_END), static_cast<std::uint64_t>(size + 100));
    EXPECT_EQ(fakes::read_all(stream.get()), "");
    seek(stream.get(), 0, 7, STG_E_INVALIDFUNCTION);

    STATSTG stat{};
    ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(stat.type, static_cast<DWORD>(STGTY_STREAM));
    EXPECT_EQ(stat.cbSize.QuadPart, bytes.size());
    ULONG written = 1;
    EXPECT_EQ(stream->Write("x", 1, &written), STG_E_ACCESSDENIED);
    EXPECT_EQ(written, 0u);
}

TEST(BorrowedStream, BorrowsTheBytesInsteadOfCopyingThem) {
    std::array<std::byte, 4> bytes{std::byte{'a'}, std::byte{'b'}, std::byte{'c'}, std::byte{'d'}};
    const auto stream = wv2::make_borrowed_stream(bytes);
    bytes[2] = std::byte{'X'};
    EXPECT_EQ(fakes::read_all(stream.get()), "abXd");
    // A clone reads the same bytes from the same place, on its own position.
    seek(stream.get(), 1, STREAM_SEEK_SET);
    ComRef<IStream> clone;
    ASSERT_EQ(stream->Clone(clone.put()), S_OK);
    EXPECT_EQ(fakes::read_all(clone.get()), "bXd");
    EXPECT_EQ(fakes::read_all(stream.get()), "bXd");
}

TEST(BorrowedStream, TwoThreadsReadingAtOnceShareTheBytesWithoutLossOrRepeat) {
    const auto bytes = entry_document();
    const auto stream = wv2::make_borrowed_stream(bytes);
    // One stream read from both threads: every byte is read once, by one of them.
    std::array<std::string, 2> parts;
    auto reader = [&](std::string& into) {
        char piece[7];
        ULONG got = 0;
        do {
            stream->Read(piece, sizeof piece, &got);
            into.append(piece, got);
        } while (got > 0);
    };
    std::thread first(reader, std::ref(parts[0]));
    std::thread second(reader, std::ref(parts[1]));
    first.join();
    second.join();
    std::string together = parts[0] + parts[1];
    std::string expected = as_text(bytes);
    ASSERT_EQ(together.size(), expected.size());
    std::sort(together.begin(), together.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(together == expected);

    // Two clones read from both threads: each gets the whole record.
    seek(stream.get(), 0, STREAM_SEEK_SET);
    std::array<ComRef<IStream>, 2> clones;
    for (auto& clone : clones) ASSERT_EQ(stream->Clone(clone.put()), S_OK);
    std::array<std::string, 2> wholes;
    std::thread a([&] { wholes[0] = fakes::read_all(clones[0].get()); });
    std::thread b([&] { wholes[1] = fakes::read_all(clones[1].get()); });
    a.join();
    b.join();
    EXPECT_TRUE(wholes[0] == as_text(bytes));
    EXPECT_TRUE(wholes[1] == as_text(bytes));
}

TEST(BorrowedStream, GoesToAnotherApartmentAsItselfNotAsAProxy) {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const auto bytes = entry_document();
    const auto stream = wv2::make_borrowed_stream(bytes);
    IStream* marshalled = nullptr;  // the marshalling's own carrier, released by the unmarshal
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IID_IStream, stream.get(), &marshalled), S_OK);
    IStream* received = nullptr;
    std::string read;
    std::atomic<bool> done{false};
    std::thread other([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (SUCCEEDED(CoGetInterfaceAndReleaseStream(marshalled, IID_IStream, reinterpret_cast<void**>(&received)))) {
            read = fakes::read_all(received);
            received->Release();
        }
        CoUninitialize();
        done = true;
    });
    // A proxy's calls would come back to this thread's loop: keep it running, so that a proxy
    // fails the comparison below instead of hanging the test.
    while (!done) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
    other.join();
    EXPECT_EQ(received, stream.get());
    EXPECT_TRUE(read == as_text(bytes));
    CoUninitialize();
}

}  // namespace
}  // namespace brimly
