// Child processes on Windows: CreateProcessW with a quoted UTF-16 command line and pipes for the
// streams that are read.
#include "child_process.hpp"

#include "common/windows_api.hpp"

#include <thread>

namespace brimly::test {

namespace {

// UTF-8 to UTF-16 that lets a test express what is not Unicode (see child_process.hpp).
std::wstring wide_from_test_text(const std::string& text) {
    // Decodes UTF-8 by hand and rejects overlong and out-of-range forms. Each byte it cannot
    // decode becomes U+DC00 plus that byte, e.g. 0xFF becomes U+DCFF.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::wstring out;
    std::size_t i = 0;
    // True only for an in-range byte of the form 10xxxxxx, so a sequence cut off by the string's
    // end is not decoded.
    auto continuation = [&](std::size_t at) { return at < n && (s[at] & 0xC0) == 0x80; };
    while (i < n) {
        const unsigned char c = s[i];
        char32_t code = 0;
        std::size_t len = 0;
        if (c < 0x80) {
            code = c;
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF && continuation(i + 1)) {
            code = (c & 0x1Fu) << 6 | (s[i + 1] & 0x3Fu);
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF && continuation(i + 1) && continuation(i + 2)) {
            code = (c & 0x0Fu) << 12 | (s[i + 1] & 0x3Fu) << 6 | (s[i + 2] & 0x3Fu);
            // Codes below 0x800 are overlong; surrogates pass, e.g. ED A0 80 gives (0xD << 12) |
            // (0x20 << 6) = 0xD800.
            len = code >= 0x800 ? 3 : 0;  // surrogates stay: that is the point
        } else if (c >= 0xF0 && c <= 0xF4 && continuation(i + 1) && continuation(i + 2) && continuation(i + 3)) {
            code = (c & 0x07u) << 18 | (s[i + 1] & 0x3Fu) << 12 | (s[i + 2] & 0x3Fu) << 6 | (s[i + 3] & 0x3Fu);
            // Codes below 0x10000 are overlong and codes above 0x10FFFF out of range; both fall
            // back to byte by byte.
            len = code >= 0x10000 && code <= 0x10FFFF ? 4 : 0;
        }
        if (len == 0) {
            out.push_back(static_cast<wchar_t>(0xDC00 + c));
            ++i;
            continue;
        }
        // Above the BMP the code becomes a surrogate pair: U+1F600 minus 0x10000 is 0xF600, giving
        // 0xD800 + 0x3D and 0xDC00 + 0x200, that is D83D DE00.
        if (code >= 0x10000) {
            out.push_back(static_cast<wchar_t>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(code));
        }
        i += len;
    }
    return out;
}

// Quoted so that CommandLineToArgvW gives the argument back unchanged.
void append_quoted(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line.push_back(L' ');
    // An empty argument is quoted so that it survives as "" instead of vanishing.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line.append(argument);
        return;
    }
    line.push_back(L'"');
    // Backslashes matter only before a quote: such a run is doubled and one more escapes the
    // quote, so a\"b becomes "a\\\"b"; elsewhere they are copied as they are.
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') line.append(backslashes * 2 + 1, L'\\');
        else line.append(backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    // Trailing backslashes are doubled so the closing quote is not escaped.
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

// Windows compares environment names without regard to case, so set and unset match any casing.
bool same_name(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_EQUAL;
}

std::wstring environment_block(const Environment& environment) {
    std::wstring block;
    wchar_t* strings = GetEnvironmentStringsW();
    // The block is a run of NUL-terminated strings ended by an empty one.
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        // Names may begin with "=" (the per-drive directories), so the separator is searched after it.
        const std::wstring_view name = text.substr(0, text.find(L'=', 1));
        bool replaced = false;
        for (const auto& removed : environment.unset) replaced |= same_name(name, wide_from_test_text(removed));
        for (const auto& [key, value] : environment.set) replaced |= same_name(name, wide_from_test_text(key));
        if (replaced) continue;
        block.append(text);
        block.push_back(L'\0');
    }
    if (strings != nullptr) FreeEnvironmentStringsW(strings);
    for (const auto& [key, value] : environment.set) {
        block.append(wide_from_test_text(key + "=" + value));
        block.push_back(L'\0');
    }
    // The extra NUL closes the block after the last entry's own terminator.
    block.push_back(L'\0');
    return block;
}

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

// The write end is inherited by the child, the read end stays with the test.
bool make_pipe(Pipe& pipe) {
    // Both ends are created inheritable; the read end's flag is then cleared.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    if (!CreatePipe(&pipe.read, &pipe.write, &sa, 0)) return false;
    SetHandleInformation(pipe.read, HANDLE_FLAG_INHERIT, 0);
    return true;
}

HANDLE open_null(DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
}

// Starts the child with exactly these three handles inherited, when the system lets us say so.
HANDLE spawn(const std::vector<std::string>& argv, const Environment& environment, HANDLE in, HANDLE out, HANDLE err,
             int& pid) {
    std::wstring command_line;
    for (const auto& a : argv) append_quoted(command_line, wide_from_test_text(a));
    std::wstring block = environment_block(environment);

    STARTUPINFOEXW info{};
    info.StartupInfo.cb = sizeof info;
    info.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    info.StartupInfo.hStdInput = in;
    info.StartupInfo.hStdOutput = out;
    info.StartupInfo.hStdError = err;
    HANDLE handles[3] = {in, out, err};
    // When out and err are the same handle, only in and out are passed, so the list names that
    // handle once.
    const DWORD handle_count = out == err ? 2 : 3;
    SIZE_T size = 0;
    // The first call only reports the size the list needs.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<unsigned char> attributes(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    // If the list cannot be set up, the child inherits every inheritable handle of the test
    // instead, since bInheritHandles is TRUE.
    if (size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &size)) {
        if (UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles,
                                      handle_count * sizeof(HANDLE), nullptr, nullptr)) {
            info.lpAttributeList = list;
            flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
    }
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, hence the mutable data() of a local string.
    const BOOL ok = CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, flags, block.data(), nullptr,
                                   &info.StartupInfo, &process);
    if (info.lpAttributeList != nullptr) DeleteProcThreadAttributeList(list);
    if (!ok) return nullptr;
    CloseHandle(process.hThread);
    pid = static_cast<int>(process.dwProcessId);
    return process.hProcess;
}

// Reads until ReadFile fails or returns nothing, which happens once every write end is closed and
// the pipe is empty.
void drain(HANDLE pipe, std::string& sink) {
    char buf[8192];
    DWORD n = 0;
    while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) sink.append(buf, n);
}

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const Environment& environment,
                          std::chrono::milliseconds timeout) {
    ProcessResult result;
    Pipe out;
    Pipe err;
    if (!make_pipe(out)) return result;
    if (!make_pipe(err)) {
        CloseHandle(out.read);
        CloseHandle(out.write);
        return result;
    }
    const HANDLE in = open_null(GENERIC_READ);
    const auto start = std::chrono::steady_clock::now();
    int pid = -1;
    const HANDLE process = spawn(argv, environment, in, out.write, err.write, pid);
    // Closing the parent's write ends lets drain see the end once the child and anything it passed
    // them to close theirs.
    CloseHandle(in);
    CloseHandle(out.write);
    CloseHandle(err.write);
    if (process == nullptr) {
        CloseHandle(out.read);
        CloseHandle(err.read);
        return result;
    }
    // Both pipes are read at once, so a child that fills one pipe is not left blocked while the
    // other is being read.
    std::thread out_reader([&] { drain(out.read, result.out); });
    std::thread err_reader([&] { drain(err.read, result.err); });
    if (WaitForSingleObject(process, static_cast<DWORD>(timeout.count())) == WAIT_TIMEOUT) {
        result.timed_out = true;
        // 137 matches what the POSIX side reports for a child killed by SIGKILL, 128 + 9.
        TerminateProcess(process, 137);
        WaitForSingleObject(process, INFINITE);
    }
    // The readers are joined only after the process has ended, so the output is complete by the
    // time the exit code is read.
    out_reader.join();
    err_reader.join();
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    result.exit_status = static_cast<int>(code);
    result.elapsed = std::chrono::steady_clock::now() - start;
    CloseHandle(process);
    CloseHandle(out.read);
    CloseHandle(err.read);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Environment& environment) {
    Pipe err;
    if (!make_pipe(err)) return;
    const HANDLE in = open_null(GENERIC_READ);
    // Standard output goes to NUL; only standard error is piped.
    const HANDLE out = open_null(GENERIC_WRITE);
    process_ = spawn(argv, environment, in, out, err.write, pid_);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err.write);
    stderr_pipe_ = err.read;
    // The read end is kept even when spawning failed; with its write end closed, read_some finds
    // it broken and closes it.
    if (process_ == nullptr) pid_ = -1;
}

ChildProcess::~ChildProcess() {
    terminate();
    if (stderr_pipe_ != nullptr) CloseHandle(stderr_pipe_);
}

// No gentle request here: the process is ended at once with code 137 and waited for.
void ChildProcess::terminate() {
    if (process_ == nullptr) return;
    TerminateProcess(process_, 137);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
    process_ = nullptr;
    pid_ = -1;
}

bool ChildProcess::read_some(std::chrono::milliseconds timeout) {
    if (stderr_pipe_ == nullptr) return false;
    // Anonymous pipes cannot be waited on: look for data in short steps.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        DWORD available = 0;
        // Failure means the pipe is broken once every writer has closed; the handle is closed so
        // that stderr_open reports false.
        if (!PeekNamedPipe(stderr_pipe_, nullptr, 0, nullptr, &available, nullptr)) {
            CloseHandle(stderr_pipe_);
            stderr_pipe_ = nullptr;
            return false;
        }
        if (available > 0) break;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // With a zero timeout a single peek is made, and if nothing is pending it returns false at
        // once.
        Sleep(10);
    }
    char buf[4096];
    DWORD n = 0;
    if (!ReadFile(stderr_pipe_, buf, sizeof buf, &n, nullptr) || n == 0) {
        CloseHandle(stderr_pipe_);
        stderr_pipe_ = nullptr;
        return false;
    }
    stderr_.append(buf, n);
    return true;
}

bool ChildProcess::stderr_open() const noexcept { return stderr_pipe_ != nullptr; }

}  // namespace brimly::test
