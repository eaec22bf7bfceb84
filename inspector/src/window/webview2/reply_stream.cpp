/*
 * Implements make_borrowed_stream as an IStream that reads straight from the caller's span; bytes
 * are copied only into a Read buffer or a CopyTo target. Read and CopyTo take their bytes through
 * claim, which reserves a range and moves the single atomic position by compare-and-swap. Seek
 * moves the same position the same way, so no method takes a lock. Writing and resizing are
 * refused, and Clone makes a second stream over the same bytes.
 */
#include "window/webview2/reply_stream.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

namespace brimly::wv2 {

namespace {

class BorrowedStream final : public RefCounted<IStream> {
public:
    // One reference, held by the caller. Handed to another apartment, the stream goes as itself,
    // not as a proxy that would call back into the busy main thread: the free-threaded marshaler.
    static IStream* create(std::span<const std::byte> bytes, std::uint64_t position) {
        // The count starts at one (RefCounted), so the returned pointer carries the reference that
        // make_borrowed_stream adopts.
        auto* stream = new BorrowedStream(bytes, position);
        // A failure here is not fatal: the stream still reads, but QueryInterface then falls
        // through to the table and answers E_NOINTERFACE for IMarshal.
        if (FAILED(CoCreateFreeThreadedMarshaler(static_cast<IStream*>(stream), &stream->marshaler_))) {
            stream->marshaler_ = nullptr;
        }
        return stream;
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IMarshal) && marshaler_ != nullptr) return marshaler_->QueryInterface(iid, out);
        IStream* self = this;
        return answer(find_interface(iid, {{&IID_IStream, self},
                                           {&IID_ISequentialStream, static_cast<ISequentialStream*>(self)},
                                           {&IID_IUnknown, self},
                                           {&IID_IAgileObject, self}}),
                      out);
    }

    HRESULT STDMETHODCALLTYPE Read(void* buffer, ULONG wanted, ULONG* read) override {
        if (buffer == nullptr) return STG_E_INVALIDPOINTER;
        // Example: with 10 bytes, position 6 and wanted 8, claim gives start 6 and count 4. Four
        // bytes are copied, and S_FALSE says the end came first. At or past the end the count is 0
        // and the buffer is untouched.
        const auto [start, count] = claim(wanted);
        if (count > 0) std::memcpy(buffer, bytes_.data() + start, count);
        if (read != nullptr) *read = static_cast<ULONG>(count);
        return count == wanted ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG* written) override {
        if (written != nullptr) *written = 0;
        return STG_E_ACCESSDENIED;
    }

    // The base is recomputed on each retry, because a failed compare_exchange_weak reloads current
    // after another thread moved it. Example: size 10, current 4: SEEK_CUR by -6 is refused (-6 <
    // -4), by -3 gives 1, and SEEK_END by 5 gives 15.
    HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* moved_to) override {
        std::uint64_t current = position_.load(std::memory_order_relaxed);
        std::uint64_t target = 0;
        for (;;) {
            std::int64_t base = 0;
            switch (origin) {
                case STREAM_SEEK_SET: base = 0; break;
                case STREAM_SEEK_CUR: base = static_cast<std::int64_t>(current); break;
                case STREAM_SEEK_END: base = static_cast<std::int64_t>(bytes_.size()); break;
                default: return STG_E_INVALIDFUNCTION;
            }
            // Before the start is refused; past the end is allowed, and reads there give nothing.
            if (move.QuadPart < -base) return STG_E_INVALIDFUNCTION;
            target = static_cast<std::uint64_t>(base + move.QuadPart);
            if (position_.compare_exchange_weak(current, target, std::memory_order_relaxed)) break;
        }
        if (moved_to != nullptr) moved_to->QuadPart = target;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return STG_E_ACCESSDENIED; }

    // The whole range is claimed at once, then written in pieces of at most 1u << 30 bytes so each
    // fits a ULONG; a failure or a zero-byte write ends the loop. `read` reports the claimed count
    // even when fewer bytes were written, and the position has already moved past all of them.
    HRESULT STDMETHODCALLTYPE CopyTo(IStream* target, ULARGE_INTEGER wanted, ULARGE_INTEGER* read,
                                     ULARGE_INTEGER* written) override {
        if (target == nullptr) return STG_E_INVALIDPOINTER;
        const auto [start, count] = claim(wanted.QuadPart);
        std::uint64_t done = 0;
        HRESULT result = S_OK;
        while (done < count) {
            const ULONG chunk = static_cast<ULONG>(std::min<std::uint64_t>(count - done, 1u << 30));
            ULONG wrote = 0;
            result = target->Write(bytes_.data() + start + done, chunk, &wrote);
            done += wrote;
            if (FAILED(result) || wrote == 0) break;
        }
        if (read != nullptr) read->QuadPart = count;
        if (written != nullptr) written->QuadPart = done;
        return FAILED(result) ? result : S_OK;
    }

    // Nothing is ever written, so there is nothing to commit or revert.
    HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Revert() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }
    HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override {
        return STG_E_INVALIDFUNCTION;
    }

    // The zeroed STATSTG leaves pwcsName null, so the caller has no name to free.
    HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
        if (stat == nullptr) return STG_E_INVALIDPOINTER;
        *stat = STATSTG{};
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = bytes_.size();
        stat->grfMode = STGM_READ | STGM_SHARE_DENY_WRITE;
        return S_OK;
    }

    // The clone shares the bytes and starts at this position; afterwards each stream moves its
    // position on its own.
    HRESULT STDMETHODCALLTYPE Clone(IStream** out) override {
        if (out == nullptr) return STG_E_INVALIDPOINTER;
        *out = create(bytes_, position_.load(std::memory_order_relaxed));
        return S_OK;
    }

private:
    BorrowedStream(std::span<const std::byte> bytes, std::uint64_t position) : bytes_(bytes), position_(position) {}
    ~BorrowedStream() override {
        if (marshaler_ != nullptr) marshaler_->Release();
    }

    struct Claim {
        std::uint64_t start;
        std::uint64_t count;
    };
    // Claims up to `wanted` bytes from the position on, moving past them, so two readers never
    // get the same bytes; none are left at or past the end.
    Claim claim(std::uint64_t wanted) noexcept {
        // Example: size 10, position 7, wanted 5 gives start 7, count 3 and position 10. A failed
        // exchange reloads start and recomputes the count. A zero count returns without any
        // exchange.
        std::uint64_t start = position_.load(std::memory_order_relaxed);
        std::uint64_t count = 0;
        do {
            count = start >= bytes_.size() ? 0 : std::min<std::uint64_t>(wanted, bytes_.size() - start);
        } while (count > 0 && !position_.compare_exchange_weak(start, start + count, std::memory_order_relaxed));
        return {start, count};
    }

    // Not owned: the bytes must outlive this stream and every clone of it.
    std::span<const std::byte> bytes_;
    std::atomic<std::uint64_t> position_;
    IUnknown* marshaler_ = nullptr;  // the aggregated free-threaded marshaler's own IUnknown
};

}  // namespace

// Adopts the creation's single reference; reading starts at byte zero.
ComRef<IStream> make_borrowed_stream(std::span<const std::byte> bytes) {
    return ComRef<IStream>::adopt(BorrowedStream::create(bytes, 0));
}

}  // namespace brimly::wv2
