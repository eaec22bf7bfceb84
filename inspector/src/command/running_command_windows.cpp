/*
 * Starts one command as a child process on Windows and later ends it together with every process
 * it started. start() builds a quoted command line and an environment block carrying the preload
 * script path and registration address. It creates the process suspended, puts it in a job object
 * that kills its members when closed, resumes it, and hands the process handle to a watcher thread
 * that reports the exit code through State::tell. The destructor ends the job's processes, joins
 * the watcher, closes both handles and calls OneCommand::give_back, pairing the claim.keep() in
 * start().
 */
#include "command/running_command.hpp"

#include "common/windows_api.hpp"

#include <thread>
#include <vector>

#include "command/command_environment.hpp"
#include "command/preload_folder.hpp"
#include "command/running_command_state.hpp"
#include "common/wide_text.hpp"

namespace brimly::command {

namespace {

// Quoted so that the child's CommandLineToArgvW (and the C runtime) give the word back unchanged.
void append_quoted(std::wstring& line, const std::wstring& word) {
    if (!line.empty()) line.push_back(L' ');
    // A non-empty word with no blank, tab, line feed, vertical tab or quote goes out bare; an
    // empty word always gets quotes, so it still counts as one argument.
    if (!word.empty() && word.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line.append(word);
        return;
    }
    line.push_back(L'"');
    // Backslashes are special only before a quote, so they are counted and written once the next
    // character is known.
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote each backslash is doubled and one more escapes the quote: one backslash
        // then a quote writes three backslashes and the quote. Before any other character the
        // backslashes go out as they came.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, L'\\');
    line.push_back(L'"');
}

// Reads the parent's environment as NUL-terminated entries ending at an empty one, converts them
// to UTF-8, passes them with the preload path and registration address through
// command_environment, and returns the wide block CreateProcessW takes: each entry followed by its
// NUL, then one more.
std::wstring environment_block(std::string_view preload_path, std::string_view registration_address) {
    std::vector<std::string> current;
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        current.push_back(utf8_from_wide(entry));
    }
    if (strings != nullptr) FreeEnvironmentStringsW(strings);
    std::wstring block;
    for (const auto& entry : command_environment(current, preload_path, registration_address, true)) {
        block += wide_from_utf8(entry);
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

// Must run before any other API call that could overwrite the thread's last error.
ErrorChain last_error() { return ErrorChain::from_system_error(static_cast<int>(GetLastError())); }

// CreateProcessW runs programs only: a batch file (npm.cmd) needs cmd.exe, whose own quoting rules
// are not ours to guess, so the user is told to ask for it.
std::optional<std::string> batch_file_on_path(const std::string& name) {
    // Tried only after CreateProcessW found no program, so a hit means the name stands for a .cmd
    // or .bat file.
    for (const wchar_t* extension : {L".cmd", L".bat"}) {
        wchar_t found[MAX_PATH + 1];
        if (SearchPathW(nullptr, wide_from_utf8(name).c_str(), extension, MAX_PATH + 1, found, nullptr) != 0) {
            return utf8_from_wide(found);
        }
    }
    return std::nullopt;
}

}  // namespace

std::string ExitStatus::describe() const { return "exited with status " + std::to_string(code); }

struct Platform {
    HANDLE job = nullptr;
    HANDLE process = nullptr;
};

// Made and destroyed where Platform is complete.
RunningCommand::State::State(PreloadFolder folder, std::function<void(ExitStatus)> on_exit)
    : preload(std::move(folder)), on_exit(std::move(on_exit)) {}
RunningCommand::State::~State() = default;

Result<std::unique_ptr<RunningCommand>> RunningCommand::start(std::span<const std::string> argv,
                                                              std::string registration_address,
                                                              std::function<void(ExitStatus)> on_exit) {
    if (argv.empty()) return fail("failed to start the command: it is empty");
    const auto failed = [&](ErrorChain cause) { return fail(start_failure(argv[0], std::move(cause))); };
    if (argv[0].empty()) return failed(ErrorChain::from_message("the command is empty"));
    OneCommand claim;
    // Only one command runs at a time: if another holds the claim, start fails before anything is
    // written.
    if (!claim.held()) return failed(ErrorChain::from_message("a command is already running"));

    auto preload = PreloadFolder::create(node_preload_script());
    if (!preload) return failed(std::move(preload.error()).wrap("write the node preload"));
    auto state = std::make_unique<State>(std::move(*preload), std::move(on_exit));
    state->platform = std::make_unique<Platform>();
    Platform& own = *state->platform;

    // Every process of the command is in the job, and closing the job's last handle (the
    // program ending, however it ends) ends them all.
    own.job = CreateJobObjectW(nullptr, nullptr);
    if (own.job == nullptr) return failed(last_error().wrap("create a job object"));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(own.job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        const auto error = last_error();
        // Platform holds raw handles and State's destructor is defaulted, so each failure path
        // closes the handles it opened itself.
        CloseHandle(own.job);
        return failed(error.wrap("set up the job object"));
    }

    std::wstring line;
    for (const auto& word : argv) append_quoted(line, wide_from_utf8(word));
    std::wstring block = environment_block(state->preload.script_path(), registration_address);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Suspended until it is in the job, so that nothing it starts escapes.
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                        block.data(), nullptr, &startup, &process)) {
        // Read at once, before CloseHandle can change the thread's last error.
        const DWORD code = GetLastError();
        CloseHandle(own.job);
        // A missing program is told apart from a batch file found on the search path, which gets
        // its own hint.
        if (code == ERROR_FILE_NOT_FOUND) {
            if (const auto batch = batch_file_on_path(argv[0])) {
                return failed(ErrorChain::from_message(*batch + " is a batch file; run it as: cmd /c " + argv[0] + " ..."));
            }
            return failed(ErrorChain::from_message("no program \"" + argv[0] + "\" on PATH"));
        }
        return failed(ErrorChain::from_system_error(static_cast<int>(code)));
    }
    if (!AssignProcessToJobObject(own.job, process.hProcess)) {
        const auto error = last_error();
        // The child is still suspended, so ending it here leaves nothing running outside the job.
        TerminateProcess(process.hProcess, 1);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        CloseHandle(own.job);
        return failed(error.wrap("put the command in its job object"));
    }
    // Resumed only now that it is in the job; closing the thread handle leaves the thread running.
    ResumeThread(process.hThread);
    CloseHandle(process.hThread);
    own.process = process.hProcess;
    state->pid = static_cast<int>(process.dwProcessId);
    // The watcher keeps a raw State pointer, so the destructor must join it before State is
    // destroyed.
    state->watcher = std::thread([s = state.get()] {
        WaitForSingleObject(s->platform->process, INFINITE);
        DWORD code = 0;
        GetExitCodeProcess(s->platform->process, &code);
        s->tell(ExitStatus{static_cast<int>(code), std::nullopt});
    });
    // Marked kept only after every step succeeded; the destructor's give_back pairs with it.
    claim.keep();
    return std::unique_ptr<RunningCommand>(new RunningCommand(std::move(state)));
}

void RunningCommand::end_tree() {
    // Every process in the job ends with code 1, so the watcher reports status 1 unless the
    // command had already exited.
    TerminateJobObject(state_->platform->job, 1);
    // Until the job holds no process (bounded: a process stuck in the kernel is not waited for).
    for (int i = 0; i < 500; ++i) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        if (!QueryInformationJobObject(state_->platform->job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr) ||
            info.ActiveProcesses == 0) {
            break;
        }
        Sleep(10);
    }
    // Up to five more seconds for the command's own process, so the destructor's join normally
    // returns soon.
    WaitForSingleObject(state_->platform->process, 5000);
}

RunningCommand::~RunningCommand() {
    // Order matters: the process must end before the watcher can be joined, and the handles stay
    // open until the watcher no longer uses them.
    end_tree();
    if (state_->watcher.joinable()) state_->watcher.join();
    CloseHandle(state_->platform->process);
    CloseHandle(state_->platform->job);
    OneCommand::give_back();
}

}  // namespace brimly::command
