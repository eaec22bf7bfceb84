#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "common/error_chain.hpp"

// The page's local-file requests, read off the window's thread and bounded: a target names the
// source maps and their sources, and a hostile or merely unlucky one may name many large files.
// Platform-free; the reading itself is read_local_file_address (one file per platform), and the
// final hand-over to the page is the backend's, on the window's thread.
namespace brimly {

inline constexpr std::size_t LOCAL_FILE_READS_IN_FLIGHT = 4;
// What reads and their answers may hold until the page has them; past it a read waits.
inline constexpr std::uint64_t LOCAL_FILE_BYTES_IN_FLIGHT = 256ull * 1024 * 1024;

// One request of a page: its own id, the page's document nonce, the address it fetched.
struct LocalFileRequest {
    std::uint64_t id = 0;
    std::string document;
    std::string address;

    friend bool operator==(const LocalFileRequest&, const LocalFileRequest&) = default;
};

// Room held in the service's byte budget until the answer holding it is gone.
class InFlight {
public:
    InFlight() = default;
    InFlight(std::function<void(std::uint64_t)> release, std::uint64_t bytes)
        : release_(std::move(release)), bytes_(bytes) {}
    InFlight(InFlight&& other) noexcept
        : release_(std::move(other.release_)), bytes_(std::exchange(other.bytes_, 0)) {
        other.release_ = nullptr;
    }
    InFlight& operator=(InFlight&&) = delete;
    ~InFlight() {
        if (release_) release_(bytes_);
    }

private:
    std::function<void(std::uint64_t)> release_;
    std::uint64_t bytes_ = 0;
};

// A finished read: the answer text for every request it serves (the Composer's), the load
// generation it belongs to, and its room in the budget.
struct LocalFileAnswer {
    std::uint64_t generation = 0;
    std::string text;
    InFlight room;
};

struct LocalFileLimits {
    std::size_t reads = LOCAL_FILE_READS_IN_FLIGHT;
    // Bytes read, answers made from them, and the web view's copies on their way to the page; a
    // read holds its bytes only once they fit (or nothing else is held).
    std::uint64_t bytes = LOCAL_FILE_BYTES_IN_FLIGHT;
};

class LocalFileService {
public:
    // How an address is read, and how the answer text is made from the reads' result for the
    // requests it serves; both run on a reader thread.
    // The reader asks `admit` with the file's size before it holds the bytes (see
    // read_local_file): that is where a read waits for room in the budget.
    using Admit = std::function<bool(std::uint64_t size)>;
    using Reader = std::function<Result<std::string>(const std::string& address, const Admit& admit)>;
    using Composer = std::function<std::string(const std::vector<LocalFileRequest>& requests,
                                                const Result<std::string>& bytes)>;
    // Called on a reader thread with each finished answer; the callee moves it to the window's
    // thread and drops it there when its generation is no longer the shown document's.
    using Deliver = std::function<void(LocalFileAnswer answer)>;

    using Limits = LocalFileLimits;

    LocalFileService(Reader reader, Composer composer, Deliver deliver, Limits limits = {});
    // Never waits for a reader: one may be stuck in the kernel on a file system that does not
    // answer, and the window must close all the same. Readers still running find the service gone.
    ~LocalFileService();
    LocalFileService(const LocalFileService&) = delete;
    LocalFileService& operator=(const LocalFileService&) = delete;

    // A new document is shown: requests of older ones still queued are dropped unread.
    void new_generation(std::uint64_t generation);
    // Queued for a reader; a request for an address already queued for the same generation joins
    // that read.
    void request(std::uint64_t generation, LocalFileRequest request);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace brimly
