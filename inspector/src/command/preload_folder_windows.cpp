/*
 * Makes the preload's folder on Windows. It asks for the user's temporary folder, tries named
 * directories until one is new, then creates the script file and writes it whole. As on POSIX, the
 * PreloadFolder made once the directory exists removes it on any later failure.
 */
#include "command/preload_folder.hpp"

#include "common/windows_api.hpp"

#include <string>

#include "common/wide_text.hpp"

namespace brimly::command {

namespace {

Result<std::wstring> temp_folder() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, buffer);
    // GetTempPathW returns the length without the NUL, or the size needed when the buffer is too
    // small, so anything above MAX_PATH counts as failure.
    if (n == 0 || n > MAX_PATH) return fail(ErrorChain::from_system_error(static_cast<int>(GetLastError())));
    return std::wstring(buffer, n);  // ends with a backslash
}

Result<void> system_failure() { return fail(ErrorChain::from_system_error(static_cast<int>(GetLastError()))); }

}  // namespace

void remove_preload_now(const char* script_path, const char* folder) noexcept {
    if (script_path != nullptr && script_path[0] != '\0') DeleteFileW(wide_from_utf8(script_path).c_str());
    if (folder != nullptr && folder[0] != '\0') RemoveDirectoryW(wide_from_utf8(folder).c_str());
}

// The user's temporary folder is the user's own already: a folder made in it inherits its access.
Result<PreloadFolder> PreloadFolder::create(std::string_view script) {
    auto base = temp_folder();
    if (!base) return fail(std::move(base.error()).wrap("find the temporary folder"));
    std::wstring folder;
    for (unsigned attempt = 0;; ++attempt) {
        // The name is the tick count XOR the process id shifted 20 bits XOR the attempt number. A
        // clash only retries, for at most 101 tries (attempts 0 to 100), before failing.
        const auto mark = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 20) ^ attempt;
        folder = *base + L"brimly_inspector-" + std::to_wstring(mark);
        if (CreateDirectoryW(folder.c_str(), nullptr)) break;
        if (GetLastError() != ERROR_ALREADY_EXISTS || attempt == 100) {
            return fail(std::move(system_failure().error()).wrap("create a private folder in " + utf8_from_wide(*base)));
        }
    }
    PreloadFolder made(utf8_from_wide(folder), "");
    const std::wstring path = folder + L"\\node_preload.js";
    // CREATE_NEW fails if the file already exists, and share mode 0 keeps others from opening it
    // while it is written.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(std::move(system_failure().error()).wrap("create " + utf8_from_wide(path)));
    made.script_path_ = utf8_from_wide(path);
    DWORD written = 0;
    const bool ok = WriteFile(file, script.data(), static_cast<DWORD>(script.size()), &written, nullptr) &&
                    written == script.size();
    // The error is captured before CloseHandle, which could change GetLastError.
    auto result = ok ? Result<void>{} : system_failure();
    CloseHandle(file);
    if (!result) return fail(std::move(result.error()).wrap("write " + made.script_path_));
    return made;
}

}  // namespace brimly::command
