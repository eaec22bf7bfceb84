/*
 * Reads local files for the page on a few detached threads and hands each composed answer to a
 * delivery callback. request() merges requests for one address into a single job, whether it is
 * still queued or already being read, so the file is read once per generation. new_generation()
 * drops queued jobs of other generations, and workers skip stale ones. A byte budget bounds
 * answers that were delivered but not yet released. All state sits behind one mutex and condition
 * variable in a shared State, which the worker threads co-own, so they outlive the service object.
 */
#include "window/local_file_service.hpp"

#include <algorithm>
#include <thread>

namespace brimly {

namespace {

// One read of one address for one generation; every request gathered here gets the same answer.
struct Job {
    std::uint64_t generation = 0;
    std::string address;
    std::vector<LocalFileRequest> requests;
};

// What an answer for `bytes` takes: base64 grows by a third, and the envelope is small.
std::uint64_t answer_room(const Result<std::string>& bytes) {
    constexpr std::uint64_t ENVELOPE = 4096;
    // Example: 3000 bytes take (3002 / 3) * 4 = 4000 base64 characters, plus 4096 gives 8096. A
    // failed read counts as the envelope alone.
    return bytes ? (bytes->size() + 2) / 3 * 4 + ENVELOPE : ENVELOPE;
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
    // Sum of the room held by answers that were handed over and whose InFlight has not yet been
    // released.
    std::uint64_t bytes_in_flight = 0;
    std::size_t threads = 0;
    // request() starts a new thread only when no worker waits here and the thread count is under
    // limits.reads; threads is never lowered.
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
            // A job from an old generation is dropped without being read.
            if (job->generation != self->generation) continue;
            // Listed as reading so that requests for the same address can join it until its
            // requests are moved out below.
            self->reading.push_back(job);

            // The read runs without the lock, so requests and other workers go on meanwhile.
            lock.unlock();
            Result<std::string> bytes = self->reader(job->address);
            lock.lock();

            const std::uint64_t room = answer_room(bytes);
            // One answer always fits, whatever its size: the per-file cap bounds it.
            self->changed.wait(lock, [&] {
                // Example: with a 1 MiB budget and 900 KiB in flight, a 200 KiB answer waits until
                // enough is released. A job made stale by new_generation stops waiting at once.
                return self->stopped || job->generation != self->generation || self->bytes_in_flight == 0 ||
                       self->bytes_in_flight + room <= self->limits.bytes;
            });
            // Only now leaves the reading list: requests that arrive during the wait for room
            // still join this answer.
            std::erase(self->reading, job);
            if (self->stopped) return;
            if (job->generation != self->generation) continue;
            // The room is charged under the lock before the answer is composed, so other workers
            // see it at once.
            self->bytes_in_flight += room;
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
            // Composing and delivery run outside the lock; the answer carries its generation so
            // the receiver can drop it if the page has moved on.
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
    // At least one reader, so a queued job always gets a thread.
    state_->limits.reads = std::max<std::size_t>(state_->limits.reads, 1);
}

// Threads exit at their next check of stopped. A thread busy in a read finishes it first, and the
// shared State keeps it alive meanwhile.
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
        // The notify below also frees workers waiting for room on jobs that are now stale.
        std::erase_if(state_->queued, [&](const auto& job) { return job->generation != generation; });
    }
    state_->changed.notify_all();
}

void LocalFileService::request(std::uint64_t generation, LocalFileRequest request) {
    bool start_thread = false;
    {
        const std::scoped_lock lock(state_->mutex);
        // Requests for another generation, or after stopping, are dropped without an answer.
        if (state_->stopped || generation != state_->generation) return;
        const auto same = [&](const std::shared_ptr<Job>& job) {
            return job->generation == generation && job->address == request.address;
        };
        // A job being read is joined first, then one still queued; only if neither exists is a new
        // job queued.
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
    // The thread starts outside the lock; the notify wakes an idle worker when no thread was
    // started.
    if (start_thread) std::thread([state = state_] { State::run(state); }).detach();
    state_->changed.notify_all();
}

}  // namespace brimly
