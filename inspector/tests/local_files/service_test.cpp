// The page's local-file requests read off the window's thread and bounded, with a reader of the
// test's own, so that reads can be held, counted and left stuck.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "local_files/service.hpp"

namespace brimly {
namespace {

using namespace std::chrono_literals;

// A reader whose reads wait until the test lets them go, counting how many run at once.
class HeldReader {
public:
    LocalFileService::Reader reader() {
        return [this](const std::string& address, const LocalFileService::Admit& admit) -> Result<std::string> {
            {
                std::unique_lock lock(mutex_);
                ++reads_[address];
                max_at_once_ = std::max(max_at_once_, ++at_once_);
                changed_.notify_all();
                changed_.wait(lock, [&] { return released_; });
                --at_once_;
            }
            if (!admit(size_)) return fail("no longer asked for");
            return std::string(size_, 'x');
        };
    }
    void release() {
        const std::scoped_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Waits until `count` reads have started.
    bool started(int count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] {
            int total = 0;
            for (const auto& [address, n] : reads_) total += n;
            return total >= count;
        });
    }
    int reads_of(const std::string& address) {
        const std::scoped_lock lock(mutex_);
        return reads_[address];
    }
    int max_at_once() {
        const std::scoped_lock lock(mutex_);
        return max_at_once_;
    }
    std::size_t size_ = 10;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, int> reads_;
    int at_once_ = 0;
    int max_at_once_ = 0;
    bool released_ = false;
};

// The answers a service hands over, kept (with their room in the budget) until dropped.
class Delivered {
public:
    LocalFileService::Deliver deliver() {
        return [this](LocalFileAnswer answer) {
            const std::scoped_lock lock(mutex_);
            answers_.push_back(std::move(answer));
            changed_.notify_all();
        };
    }
    bool count_reaches(std::size_t count, std::chrono::milliseconds within = 5s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, within, [&] { return answers_.size() >= count; });
    }
    std::vector<std::string> texts() {
        const std::scoped_lock lock(mutex_);
        std::vector<std::string> out;
        for (const auto& answer : answers_) out.push_back(answer.text);
        return out;
    }
    void drop_all() {
        const std::scoped_lock lock(mutex_);
        answers_.clear();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LocalFileAnswer> answers_;
};

std::string ids_of(const std::vector<LocalFileRequest>& requests, const Result<std::string>&) {
    std::string ids;
    for (const auto& request : requests) ids += std::to_string(request.id) + ";";
    return ids;
}

TEST(LocalFileService, RequestsForOneFileShareOneReadAndFewReadsRunAtOnce) {
    HeldReader held;
    Delivered delivered;
    LocalFileService service(held.reader(), &ids_of, delivered.deliver(),
                             {.reads = 2, .bytes = 1 << 20});
    service.new_generation(1);
    for (std::uint64_t id = 1; id <= 6; ++id) {
        // a, b, c, a, b, c: the later requests join the reads of the earlier ones.
        service.request(1, {id, "d", "file:///" + std::string(1, static_cast<char>('a' + (id - 1) % 3))});
    }
    ASSERT_TRUE(held.started(2));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(held.max_at_once(), 2);
    held.release();
    ASSERT_TRUE(delivered.count_reaches(3));
    auto texts = delivered.texts();
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"1;4;", "2;5;", "3;6;"}));
    for (const char* address : {"file:///a", "file:///b", "file:///c"}) EXPECT_EQ(held.reads_of(address), 1) << address;
}

TEST(LocalFileService, AnswersWaitForRoomInTheBudget) {
    HeldReader held;
    held.size_ = 300;  // an answer of about 4.5 KiB
    held.release();
    Delivered delivered;
    LocalFileService service(held.reader(), &ids_of, delivered.deliver(), {.reads = 4, .bytes = 5000});
    service.new_generation(1);
    service.request(1, {1, "d", "file:///a"});
    service.request(1, {2, "d", "file:///b"});
    // The first answer is held by the page's side; the second has no room until it goes.
    ASSERT_TRUE(delivered.count_reaches(1));
    EXPECT_FALSE(delivered.count_reaches(2, 300ms));
    delivered.drop_all();
    EXPECT_TRUE(delivered.count_reaches(1));
}

TEST(LocalFileService, ANewDocumentDropsWhatTheOldOneAskedForAndAStuckReaderHoldsNothingUp) {
    HeldReader held;
    Delivered delivered;
    std::optional<LocalFileService> service;
    service.emplace(held.reader(), &ids_of, delivered.deliver(), LocalFileLimits{.reads = 1, .bytes = 1 << 20});
    service->new_generation(1);
    service->request(1, {1, "d", "file:///a"});
    service->request(1, {2, "d", "file:///b"});
    ASSERT_TRUE(held.started(1));
    service->new_generation(2);
    // Old requests are refused too once the document is gone.
    service->request(1, {3, "d", "file:///c"});
    held.release();
    EXPECT_FALSE(delivered.count_reaches(1, 300ms));
    EXPECT_EQ(held.reads_of("file:///b"), 0);
    EXPECT_EQ(held.reads_of("file:///c"), 0);

    // A read that never returns: the service goes at once all the same.
    HeldReader stuck;
    service.emplace(stuck.reader(), &ids_of, delivered.deliver(), LocalFileLimits{});
    service->new_generation(1);
    service->request(1, {1, "d", "file:///fuse/never"});
    ASSERT_TRUE(stuck.started(1));
    const auto before = std::chrono::steady_clock::now();
    service.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    stuck.release();  // lets the test's thread end
    std::this_thread::sleep_for(50ms);
}

}  // namespace
}  // namespace brimly
