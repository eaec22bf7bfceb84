// The command on Windows: found and started with the preload in its environment, its exit
// status told, its tree ended through the job object.
#include <gtest/gtest.h>

#include "common/windows_api.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "command/running_command.hpp"

namespace brimly::command {
namespace {

using Words = std::vector<std::string>;

// Waits at most sixty seconds for the exit callback to fill the future. An empty optional on
// timeout lets the caller stop with ASSERT_TRUE instead of blocking in get() forever.
std::optional<ExitStatus> wait(std::future<ExitStatus>& exit) {
    if (exit.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return std::nullopt;
    return exit.get();
}

TEST(WindowsCommand, TellsTheExitStatusAndSetsTheEnvironment) {
    // The child writes the BRIMLY_INSPECTOR_REGISTER value it sees into this file. Removing any
    // earlier copy first keeps a leftover file from passing the check.
    const auto seen = (std::filesystem::temp_directory_path() / "brimly-command-seen.txt").string();
    std::filesystem::remove(seen);
    std::promise<ExitStatus> promise;
    auto exit = promise.get_future();
    // cmd expands the variable, redirects the echo into the file, then exits with 3. The callback
    // hands the reported status to the waiting future.
    auto command = RunningCommand::start(
        Words{"cmd", "/d", "/c", "echo %BRIMLY_INSPECTOR_REGISTER%>" + seen + "& exit 3"}, "127.0.0.1:5/register/abc",
        [&](ExitStatus status) { promise.set_value(status); });
    ASSERT_TRUE(command) << command.error().render();
    const auto status = wait(exit);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 3);
    EXPECT_EQ(status->describe(), "exited with status 3");
    std::ifstream in(seen);
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "127.0.0.1:5/register/abc");
    const auto preload = (*command)->preload_path();
    EXPECT_TRUE(std::filesystem::exists(preload));
    // Resetting the owner ends the command. After that, the whole directory holding the preload,
    // not just the file, is expected to be gone.
    command->reset();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(preload).parent_path()));
}

TEST(WindowsCommand, ACommandThatCannotStartIsAFailure) {
    // No exit callback is given because no process should start. The error chain holds the outer
    // context first, then the lookup reason.
    auto command = RunningCommand::start(Words{"brimly-no-such-program"}, "127.0.0.1:1/register/x", nullptr);
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error().messages(), (Words{"failed to start the command \"brimly-no-such-program\"",
                                                 "no program \"brimly-no-such-program\" on PATH"}));
}

TEST(WindowsCommand, EndingTheTreeEndsTheJob) {
    std::promise<ExitStatus> promise;
    auto exit = promise.get_future();
    // A hundred pings outlast the sixty-second wait, so any exit seen here comes from end_tree and
    // not from the command finishing.
    auto command = RunningCommand::start(Words{"cmd", "/d", "/c", "ping -n 100 127.0.0.1 > NUL"}, "127.0.0.1:1/register/x",
                                         [&](ExitStatus status) { promise.set_value(status); });
    ASSERT_TRUE(command) << command.error().render();
    (*command)->end_tree();
    const auto status = wait(exit);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
}

}  // namespace
}  // namespace brimly::command
