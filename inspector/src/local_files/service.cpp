#include "local_files/service.hpp"

#include <algorithm>
#include <thread>

namespace brimly {

namespace {

struct Job {
    std::uint64_t generation = 0;
    std::string address;
    std::vector<LocalFileRequest> requests;
};

// What the answer for a file of `size` bytes takes until the page has it: the bytes read, the
// text (base64 grows by a third, the envelope is small), and the web view's copies of the text on
// its way to the page (measured in WebKitGTK: two, its message and the message's buffer).
std::uint64_t answer_room(std::uint64_t size) {
    constexpr std::uint64_t ENVELOPE = 4096;
    constexpr std::uint64_t TEXT_COPIES = 3;
    return size + ((size + 2) / 3 * 4 + ENVELOPE) * TEXT_COPIES;
}

}  // namespace

struct LocalFileService::State {
    Reader reader;
    Composer composer;
    Deliver deliver;
    Limits limits;

    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::shared_ptr<Job>> queued;
    // Read now and not yet composed: later requests for the same address still join them.
    std::vector<std::shared_ptr<Job>> reading;
    std::uint64_t generation = 0;
    std::uint64_t bytes_in_flight = 0;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopped = false;

    static void run(const std::shared_ptr<State>& self) {
        std::unique_lock lock(self->mutex);
        for (;;) {
            ++self->idle;
            self->changed.wait(lock, [&] { return self->stopped || !self->queued.empty(); });
            --self->idle;
            if (self->stopped) return;
            auto job = std::move(self->queued.front());
            self->queued.pop_front();
            if (job->generation != self->generation) continue;
            self->reading.push_back(job);

            // Room first: the reader asks once it knows the size, before it holds the bytes. One
            // read always may go on, whatever its size: the per-file cap bounds it.
            std::uint64_t admitted = 0;
            const Admit admit = [&](std::uint64_t size) {
                const std::uint64_t room = answer_room(size);
                std::unique_lock admit_lock(self->mutex);
                self->changed.wait(admit_lock, [&] {
                    return self->stopped || job->generation != self->generation || self->bytes_in_flight == 0 ||
                           self->bytes_in_flight + room <= self->limits.bytes;
                });
                if (self->stopped || job->generation != self->generation) return false;
                self->bytes_in_flight += room;
                admitted = room;
                return true;
            };
            lock.unlock();
            Result<std::string> bytes = self->reader(job->address, admit);
            lock.lock();

            // What the answer really holds: the file may have grown, a failure holds little.
            const std::uint64_t room = bytes ? answer_room(bytes->size()) : answer_room(0);
            self->bytes_in_flight = self->bytes_in_flight - admitted + room;
            std::erase(self->reading, job);
            if (self->stopped) return;
            if (job->generation != self->generation) {
                self->bytes_in_flight -= room;
                self->changed.notify_all();
                continue;
            }
            const std::vector<LocalFileRequest> requests = std::move(job->requests);
            lock.unlock();

            InFlight held(
                [weak = std::weak_ptr<State>(self)](std::uint64_t bytes_held) {
                    if (const auto state = weak.lock()) {
                        {
                            const std::scoped_lock release_lock(state->mutex);
                            state->bytes_in_flight -= bytes_held;
                        }
                        state->changed.notify_all();
                    }
                },
                room);
            LocalFileAnswer answer{job->generation, self->composer(requests, bytes), std::move(held)};
            bytes = fail("handed over");  // the file's bytes go now, not with the answer
            self->deliver(std::move(answer));
            lock.lock();
        }
    }
};

LocalFileService::LocalFileService(Reader reader, Composer composer, Deliver deliver, Limits limits)
    : state_(std::make_shared<State>()) {
    state_->reader = std::move(reader);
    state_->composer = std::move(composer);
    state_->deliver = std::move(deliver);
    state_->limits = limits;
    state_->limits.reads = std::max<std::size_t>(state_->limits.reads, 1);
}

LocalFileService::~LocalFileService() {
    {
        const std::scoped_lock lock(state_->mutex);
        state_->stopped = true;
        state_->queued.clear();
    }
    state_->changed.notify_all();
}

void LocalFileService::new_generation(std::uint64_t generation) {
    {
        const std::scoped_lock lock(state_->mutex);
        state_->generation = generation;
        std::erase_if(state_->queued, [&](const auto& job) { return job->generation != generation; });
    }
    state_->changed.notify_all();
}

void LocalFileService::request(std::uint64_t generation, LocalFileRequest request) {
    bool start_thread = false;
    {
        const std::scoped_lock lock(state_->mutex);
        if (state_->stopped || generation != state_->generation) return;
        const auto same = [&](const std::shared_ptr<Job>& job) {
            return job->generation == generation && job->address == request.address;
        };
        auto joined = std::ranges::find_if(state_->reading, same);
        if (joined == state_->reading.end()) {
            auto queued = std::ranges::find_if(state_->queued, same);
            if (queued != state_->queued.end()) {
                (*queued)->requests.push_back(std::move(request));
                return;
            }
        } else {
            (*joined)->requests.push_back(std::move(request));
            return;
        }
        auto job = std::make_shared<Job>();
        job->generation = generation;
        job->address = request.address;
        job->requests.push_back(std::move(request));
        state_->queued.push_back(std::move(job));
        // Readers are detached threads that live as long as the process: one stuck in the kernel
        // must not hold up the program's exit.
        start_thread = state_->idle == 0 && state_->threads < state_->limits.reads;
        if (start_thread) ++state_->threads;
    }
    if (start_thread) std::thread([state = state_] { State::run(state); }).detach();
    state_->changed.notify_all();
}

}  // namespace brimly
