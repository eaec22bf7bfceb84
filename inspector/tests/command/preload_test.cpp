// The preload in real node processes against a registration port of the test's own: what it
// sends, how it holds the process, and every way it lets the process run on untouched.
#include <gtest/gtest.h>

#include <regex>
#include <unistd.h>

#include "child_process.hpp"
#include "command/command_environment.hpp"
#include "command/preload_folder.hpp"
#include "command_test_support.hpp"
#include "fake_hub.hpp"
#include "loopback_peer.hpp"

namespace brimly::test {
namespace {

using namespace std::chrono_literals;
using command::PreloadFolder;

constexpr auto WAIT = 30s;

// Writes what the preload left of the process: whether its inspector is still open.
constexpr char APP[] = R"JS(
globalThis.started = true;
console.error('ran ' + require('inspector').url());
)JS";

class Preload : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (::access(GetParam().c_str(), X_OK) != 0) GTEST_SKIP() << GetParam() << " is not installed";
        // The preload's folder under a runtime folder with blanks, quotes and a backslash.
        ScopedVariable runtime("XDG_RUNTIME_DIR", runtime_.path());
        auto made = PreloadFolder::create(command::node_preload_script());
        ASSERT_TRUE(made) << made.error().render();
        preload_.emplace(std::move(*made));
        ASSERT_EQ(preload_->script_path().rfind(runtime_.path(), 0), 0u);
        app_ = scripts_.write("app.js", APP);
    }

    Environment environment(const std::string& address, std::optional<std::string> user_options = std::nullopt) const {
        Environment e;
        e.set.emplace_back(command::NODE_OPTIONS_VARIABLE,
                           command::node_options_with_preload(user_options, preload_->script_path()));
        e.set.emplace_back(command::REGISTER_VARIABLE, address);
        e.set.emplace_back("npm_config_update_notifier", "false");
        return e;
    }

    TestFolder runtime_{true};
    TestFolder scripts_{true};
    std::optional<PreloadFolder> preload_;
    std::string app_;
};

std::string node_name(const testing::TestParamInfo<std::string>& info) {
    return info.param.find("/opt/") == 0 ? "newest_node" : "debian_node";
}

TEST_P(Preload, RegistersAndHoldsUntilTheFrontendRuns) {
    FakeHub hub(FakeHub::Answer::hold);
    // Started in a folder with blanks and quotes in its name, as a user's project may be.
    ChildProcess node({"/bin/sh", "-c", "cd \"$0\" && exec \"$1\" app.js", scripts_.path(), GetParam()},
                      environment(hub.address()));
    const auto got = hub.wait_for(1, WAIT);
    ASSERT_TRUE(got) << node.stderr_text();
    const auto& r = got->front();
    EXPECT_EQ(r.head.substr(0, r.head.find("\r\n") + 2), "POST /register/" + hub.token() + " HTTP/1.1\r\n");
    EXPECT_NE(r.head.find("\r\nHost: 127.0.0.1:" + std::to_string(hub.port()) + "\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << r.head;
    EXPECT_NE(r.head.find("\r\nContent-Length: " + std::to_string(r.body.size()) + "\r\n"), std::string::npos) << r.head;
    EXPECT_EQ(std::regex_search(r.head, std::regex("\r\norigin:", std::regex::icase)), false) << r.head;
    EXPECT_EQ(r.number("pid"), node.pid());
    EXPECT_EQ(r.number("ppid"), ::getpid());
    EXPECT_EQ(r.text("title"), "app.js");
    EXPECT_EQ(r.text("cwd"), scripts_.path());
    const auto* argv = r.fields.member("argv");
    ASSERT_TRUE(argv != nullptr && argv->as_array() != nullptr && argv->as_array()->size() == 2) << r.body;
    EXPECT_EQ(*(*argv->as_array())[1].as_string(), app_);
    const auto ws = r.text("ws");
    EXPECT_TRUE(std::regex_match(ws, std::regex(R"(ws://127\.0\.0\.1:\d+/[0-9a-f-]{36})"))) << ws;

    auto client = InspectorClient::connect(ws);
    ASSERT_TRUE(client);
    // Held before the script's first line: it has not run, yet its inspector answers.
    EXPECT_NE(client->call("Runtime.evaluate", R"({"expression":"globalThis.started === true"})")
                  .find(R"("value":false)"),
              std::string::npos);
    EXPECT_EQ(client->call("Runtime.runIfWaitingForDebugger"), R"({"id":2,"result":{}})");
    EXPECT_TRUE(node.wait_for_stderr_line("ran ws://127.0.0.1:", WAIT)) << node.stderr_text();
    client.reset();
    EXPECT_EQ(node.wait_for_exit(WAIT), 0);
    // The inspector's banner is left out: the command's output is its own.
    EXPECT_EQ(node.stderr_text().find("Debugger listening"), std::string::npos) << node.stderr_text();
}

TEST_P(Preload, ClosedLifelineLetsTheHeldProcessGo) {
    FakeHub hub(FakeHub::Answer::hold);
    ChildProcess node({GetParam(), app_}, environment(hub.address()));
    ASSERT_TRUE(hub.wait_for(1, WAIT)) << node.stderr_text();
    hub.drop_lifelines();
    EXPECT_TRUE(node.wait_for_stderr_line("ran ws://127.0.0.1:", WAIT)) << node.stderr_text();
    EXPECT_EQ(node.wait_for_exit(WAIT), 0);
}

struct Refusal {
    const char* name;
    std::optional<FakeHub::Answer> answer;  // none: nothing listens
    std::size_t registrations;
};

// A refused, unanswered or impossible registration: the process runs with its inspector closed.
TEST_P(Preload, FailedRegistrationRunsOnUntouched) {
    for (const Refusal& c : {Refusal{"refused", FakeHub::Answer::refuse, 1}, Refusal{"unanswered", FakeHub::Answer::silent, 1},
                             Refusal{"nobody_listens", std::nullopt, 0}}) {
        SCOPED_TRACE(c.name);
        std::optional<FakeHub> hub;
        if (c.answer) hub.emplace(*c.answer);
        const auto address = hub ? hub->address() : "127.0.0.1:" + std::to_string(free_loopback_port()) + "/register/x";
        const auto result = run_process({GetParam(), app_}, environment(address), WAIT);
        EXPECT_EQ(result.err, "ran undefined\n");
        EXPECT_EQ(result.exit_status, 0);
        if (hub) {
            EXPECT_EQ(hub->registrations().size(), c.registrations);
        }
    }
}

TEST_P(Preload, WorkerThreadsAreNotRegistered) {
    FakeHub hub(FakeHub::Answer::refuse);
    const auto script = scripts_.write("workers.js", R"JS(
const { Worker } = require('worker_threads');
new Worker("require('worker_threads').parentPort.postMessage(1)", { eval: true })
  .on('message', () => console.error('worker ran'));
)JS");
    const auto result = run_process({GetParam(), script}, environment(hub.address()), WAIT);
    EXPECT_EQ(result.err, "worker ran\n");
    EXPECT_EQ(hub.registrations().size(), 1u);  // the main thread's alone, not its worker's nor the watchdog's
}

// The user's NODE_OPTIONS are in effect beside the preload: a heap limit, and an option that
// forbids code from strings.
TEST_P(Preload, UsersOwnOptionsStayInEffect) {
    FakeHub hub(FakeHub::Answer::refuse);
    const auto script = scripts_.write("limits.js", R"JS(
const mib = require('v8').getHeapStatistics().heap_size_limit / 1048576;
let evaluated = 'allowed';
try { eval('1'); } catch (e) { evaluated = 'refused'; }
console.error((mib < 200 ? 'small heap' : 'heap of ' + mib) + ', eval ' + evaluated);
)JS");
    const auto result = run_process({GetParam(), script},
                                    environment(hub.address(), "--max-old-space-size=64 --disallow-code-generation-from-strings"), WAIT);
    EXPECT_EQ(result.err, "small heap, eval refused\n");
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(hub.registrations().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Nodes, Preload, testing::Values("/usr/bin/node", "/opt/brimly-node-network/bin/node"), node_name);

// npm's own process is passed over; the node its script starts registers.
TEST(PreloadWithNpm, OnlyTheScriptsNodeRegisters) {
    if (::access("/usr/bin/npm", X_OK) != 0 || ::access("/usr/bin/node", X_OK) != 0) GTEST_SKIP() << "no npm";
    TestFolder runtime;
    ScopedVariable runtime_dir("XDG_RUNTIME_DIR", runtime.path());
    auto preload = PreloadFolder::create(command::node_preload_script());
    ASSERT_TRUE(preload);
    TestFolder project(true);
    project.write("package.json", R"({"name":"p","version":"1.0.0","scripts":{"start":"node app.js"}})");
    project.write("app.js", "console.error('app ran')");
    FakeHub hub(FakeHub::Answer::refuse);
    Environment e;
    e.set.emplace_back(command::NODE_OPTIONS_VARIABLE, command::node_options_with_preload(std::nullopt, preload->script_path()));
    e.set.emplace_back(command::REGISTER_VARIABLE, hub.address());
    e.set.emplace_back("npm_config_update_notifier", "false");
    const auto result = run_process({"/bin/sh", "-c", "cd \"$0\" && exec npm run --silent start", project.path()}, e, WAIT);
    EXPECT_EQ(result.err, "app ran\n");
    EXPECT_EQ(result.exit_status, 0);
    const auto registered = hub.registrations();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].text("title"), "app.js");
}

}  // namespace
}  // namespace brimly::test
