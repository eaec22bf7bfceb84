// Reading a local file for the frontend's page on Windows.
#include "common/windows_api.hpp"

#include <algorithm>

#include "common/wide_text.hpp"
#include "window/local_file_reader.hpp"

namespace brimly {

namespace {

ErrorChain system_failure(const std::string& path, DWORD code) {
    return ErrorChain::from_system_error(static_cast<int>(code)).wrap("cannot read " + path);
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] HANDLE get() const noexcept { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

Result<std::string> read_local_file(const std::string& path, std::uint64_t cap) {
    const std::wstring wide = wide_from_utf8(path);
    // A directory is refused before the open; a device name (CON, NUL, COM1) opens a device,
    // which the type check after the open refuses.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(system_failure(path, GetLastError()));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail("cannot read " + path + ": not a regular file");

    // Others may go on writing, renaming or deleting it while it is read: the user's build must
    // never fail because the inspector has a file open.
    const Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return fail(system_failure(path, GetLastError()));
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return fail("cannot read " + path + ": not a regular file");
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    const auto too_large = [&] { return fail("cannot read " + path + ": larger than " + std::to_string(cap) + " bytes"); };
    if (size > cap) return too_large();

    // As on POSIX, the size is where reading starts; reading stops one byte past the cap.
    std::string bytes(static_cast<std::size_t>(size), '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > cap) return too_large();
            const std::size_t grown = std::max<std::size_t>(bytes.size() * 2, 64 * 1024);
            bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(grown, cap + 1)));
        }
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - filled, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file.get(), bytes.data() + filled, want, &got, nullptr)) {
            return fail(system_failure(path, GetLastError()));
        }
        if (got == 0) break;
        filled += got;
    }
    if (filled > cap) return too_large();
    bytes.resize(filled);
    return bytes;
}

}  // namespace brimly
