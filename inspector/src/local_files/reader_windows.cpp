// Reading a local file for the frontend's page on Windows: regular files on fixed local drives.
#include "common/windows_api.hpp"

#include <string>

#include "common/wide_text.hpp"
#include "local_files/capped_read.hpp"
#include "local_files/reader.hpp"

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

Result<std::string> read_local_file(const std::string& path, std::uint64_t cap, const ReadAdmission& admit) {
    // A device name in any segment opens the device (a serial port's DTR line can reset a board):
    // refused before anything touches the path.
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find_first_of("\\/", start), path.size());
        if (is_reserved_device_name(std::string_view(path).substr(start, end - start))) {
            return fail("cannot read " + path + ": a device name");
        }
        start = end + 1;
    }
    const std::wstring wide = wide_from_utf8(path);
    // Fixed local drives only: a network or removable drive may never answer.
    if (wide.size() < 3 || wide[1] != L':') return fail("cannot read " + path + ": not on a local disk");
    const std::wstring root = wide.substr(0, 2) + L"\\";
    if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED) return fail("cannot read " + path + ": not on a local disk");

    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(system_failure(path, GetLastError()));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail("cannot read " + path + ": not a regular file");
    // A cloud placeholder is fetched from its server on the first read.
    constexpr DWORD RECALLED = 0x00040000 /* RECALL_ON_OPEN */ | 0x00400000 /* RECALL_ON_DATA_ACCESS */ |
                               FILE_ATTRIBUTE_OFFLINE;
    if ((attributes & RECALLED) != 0) return fail("cannot read " + path + ": not on a local disk");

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
    // Where a link led: another host's share, or another drive that is not fixed.
    std::wstring final_path(MAX_PATH + 1, L'\0');
    const DWORD length = GetFinalPathNameByHandleW(file.get(), final_path.data(), static_cast<DWORD>(final_path.size()),
                                                   FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length > 0 && length < final_path.size()) {
        final_path.resize(length);
        if (final_path.starts_with(L"\\\\?\\UNC\\")) return fail("cannot read " + path + ": not on a local disk");
        if (final_path.starts_with(L"\\\\?\\") && final_path.size() >= 7 && final_path[5] == L':') {
            const std::wstring final_root = final_path.substr(4, 2) + L"\\";
            if (GetDriveTypeW(final_root.c_str()) != DRIVE_FIXED) return fail("cannot read " + path + ": not on a local disk");
        }
    }
    const std::uint64_t size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    return read_capped(path, size, cap, admit, [&](char* buffer, std::size_t room) -> Result<std::size_t> {
        const DWORD want = static_cast<DWORD>(std::min<std::size_t>(room, 1u << 30));
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, want, &got, nullptr)) return fail(system_failure(path, GetLastError()));
        return static_cast<std::size_t>(got);
    });
}

}  // namespace brimly
