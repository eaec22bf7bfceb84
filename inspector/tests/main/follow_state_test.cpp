// What a sequence of looks at the address prints and loads, and how long the watch pauses, without
// sockets or a display.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/follow_state.hpp"

namespace brimly {
namespace {

// One attempt's result and what it should cause.
struct Step {
    const char* seen;     // the target an attempt found; null: the attempt failed
    const char* printed;  // everything printed for it, "" for nothing
    const char* loaded;   // the address loaded; null: nothing is loaded
    int pause_ms;
    bool secure = false;  // announced as wss://
    // For a failed attempt: whether every address refused the connection, and whether the window
    // is to end the frontend's connection for it.
    bool refused = false;
    bool releases = false;
};

struct FollowCase {
    const char* name;
    std::optional<std::string> frontend_template;
    std::vector<Step> steps;
    LetGo let_go = LetGo::on_refusal;
};

void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }

constexpr char FIRST_A[] =
    "brimly_inspector: ws target  = 127.0.0.1:9229/a\n"
    "brimly_inspector: devtools   = http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/a"
    "&experiments=true&v8only=true\n"
    "brimly_inspector: (frontend is embedded; override with BRIMLY_INSPECTOR_FRONTEND)\n";
constexpr char URL_A[] = "http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/a&experiments=true&v8only=true";
constexpr char THEN_B[] =
    "brimly_inspector: ws target  = 127.0.0.1:9229/b\n"
    "brimly_inspector: devtools   = http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/b"
    "&experiments=true&v8only=true\n";
constexpr char URL_B[] = "http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/b&experiments=true&v8only=true";
constexpr char THEN_A[] =
    "brimly_inspector: ws target  = 127.0.0.1:9229/a\n"
    "brimly_inspector: devtools   = http://devtools.localhost/js_app.html?ws=127.0.0.1:9229/a"
    "&experiments=true&v8only=true\n";

class Follow : public testing::TestWithParam<FollowCase> {};

TEST_P(Follow, EachAttemptPrintsAndLoadsOnlyWhatChanged) {
    const auto& c = GetParam();
    FollowState state(c.frontend_template, c.let_go);
    EXPECT_EQ(state.next_pause().count(), 150);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        // A failure's kind decides, never its words: both kinds carry the same message.
        const FailureKind kind = step.refused ? FailureKind::connection_refused : FailureKind::other;
        const Result<WsTarget> seen =
            step.seen != nullptr ? Result<WsTarget>(WsTarget{step.seen, step.secure})
                                 : fail(ErrorChain::from_message("connection refused").of_kind(kind).wrap("connect"));
        const auto attach = state.attach_for(seen);
        EXPECT_EQ(state.releases(), step.releases) << "step " << i;
        std::string printed;
        if (attach) {
            for (const auto& line : attach->lines) {
                EXPECT_EQ(line.find('\n'), line.size() - 1) << "step " << i << ": one whole line per write";
                printed += line;
            }
        }
        EXPECT_EQ(printed, step.printed) << "step " << i;
        EXPECT_EQ(attach.has_value(), step.loaded != nullptr) << "step " << i;
        if (attach && step.loaded != nullptr) {
            EXPECT_EQ(attach->frontend_url, step.loaded) << "step " << i;
        }
        EXPECT_EQ(state.next_pause().count(), step.pause_ms) << "step " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    WatchResults, Follow,
    testing::Values(
        FollowCase{"quick_while_nothing_answers_slower_once_attached",
                   std::nullopt,
                   {{nullptr, "", nullptr, 150}, {nullptr, "", nullptr, 150}, {"127.0.0.1:9229/a", FIRST_A, URL_A, 500}}},
        FollowCase{"same_target_again_reloads_nothing",
                   std::nullopt,
                   {{"127.0.0.1:9229/a", FIRST_A, URL_A, 500}, {"127.0.0.1:9229/a", "", nullptr, 500}}},
        FollowCase{"outage_changes_nothing_but_the_pace_and_the_same_id_after_it_neither",
                   std::nullopt,
                   {{"127.0.0.1:9229/a", FIRST_A, URL_A, 500},
                    {nullptr, "", nullptr, 150},
                    {nullptr, "", nullptr, 150},
                    {"127.0.0.1:9229/a", "", nullptr, 500}}},
        FollowCase{"restarts_reattach_with_two_lines_each",
                   std::nullopt,
                   {{"127.0.0.1:9229/a", FIRST_A, URL_A, 500},
                    {nullptr, "", nullptr, 150},
                    {"127.0.0.1:9229/b", THEN_B, URL_B, 500},
                    {"127.0.0.1:9229/b", "", nullptr, 500},
                    {"127.0.0.1:9229/a", THEN_A, URL_A, 500}}},
        FollowCase{"template_is_applied_to_every_target",
                   std::string("http://x/?ws={ws}"),
                   {{"h:1/a",
                     "brimly_inspector: ws target  = h:1/a\nbrimly_inspector: devtools   = http://x/?ws=h:1/a\n"
                     "brimly_inspector: (frontend is embedded; override with BRIMLY_INSPECTOR_FRONTEND)\n",
                     "http://x/?ws=h:1/a", 500},
                    {"h:1/b", "brimly_inspector: ws target  = h:1/b\nbrimly_inspector: devtools   = http://x/?ws=h:1/b\n",
                     "http://x/?ws=h:1/b", 500}}},
        // The same address announced as wss:// is another target: the frontend must speak TLS.
        FollowCase{"secure_target_with_the_same_address_reattaches",
                   std::nullopt,
                   {{"127.0.0.1:9229/a", FIRST_A, URL_A, 500},
                    {"127.0.0.1:9229/a",
                     "brimly_inspector: ws target  = 127.0.0.1:9229/a\n"
                     "brimly_inspector: devtools   = http://devtools.localhost/js_app.html?wss=127.0.0.1:9229/a"
                     "&experiments=true&v8only=true\n",
                     "http://devtools.localhost/js_app.html?wss=127.0.0.1:9229/a&experiments=true&v8only=true", 500,
                     true}}},
        // A finished script's node refuses connections while it waits for its debuggers to go.
        FollowCase{"refusal_releases_the_loaded_target_once",
                   std::nullopt,
                   {{"127.0.0.1:9229/a", FIRST_A, URL_A, 500},
                    {nullptr, "", nullptr, 150, false, true, true},
                    {nullptr, "", nullptr, 150, false, true, false},
                    {nullptr, "", nullptr, 150},
                    {nullptr, "", nullptr, 150, false, true, false},
                    {"127.0.0.1:9229/b", THEN_B, URL_B, 500},
                    {nullptr, "", nullptr, 150, false, true, true}}},
        // A timeout or any other failure may be a live target that answers slowly: never cut.
        FollowCase{"other_failures_never_release",
                   std::nullopt,
                   {{"127.0.0.1:9229/a", FIRST_A, URL_A, 500},
                    {nullptr, "", nullptr, 150},
                    {"127.0.0.1:9229/a", "", nullptr, 500},
                    {nullptr, "", nullptr, 150}}},
        FollowCase{"refusal_before_any_target_releases_nothing",
                   std::nullopt,
                   {{nullptr, "", nullptr, 150, false, true, false}, {"127.0.0.1:9229/a", FIRST_A, URL_A, 500}}},
        // Once let go, the same target answering again is attached again: its frontend is gone.
        FollowCase{"released_target_that_answers_again_is_attached_again",
                   std::nullopt,
                   {{"127.0.0.1:9229/a", FIRST_A, URL_A, 500},
                    {nullptr, "", nullptr, 150, false, true, true},
                    {"127.0.0.1:9229/a", THEN_A, URL_A, 500},
                    {"127.0.0.1:9229/a", "", nullptr, 500},
                    {nullptr, "", nullptr, 150, false, true, true}}},
        // Through the hub the protocol lets go: a refusal is an outage like any other (a /json
        // port gone for a while, a forwarder busy with the session), and the same target after it
        // is still the one attached.
        FollowCase{"through_the_hub_a_refusal_releases_nothing",
                   std::nullopt,
                   {{"127.0.0.1:9229/a", FIRST_A, URL_A, 500},
                    {nullptr, "", nullptr, 150, false, true, false},
                    {nullptr, "", nullptr, 150, false, true, false},
                    {"127.0.0.1:9229/a", "", nullptr, 500},
                    {nullptr, "", nullptr, 150, false, true, false},
                    {"127.0.0.1:9229/b", THEN_B, URL_B, 500}},
                   LetGo::by_protocol},
        // A target whose address is empty text is still a target (its frontend address is then
        // the template's own), and a second empty one is the same target.
        FollowCase{"empty_target_is_a_target",
                   std::string("t{ws}"),
                   {{"", "brimly_inspector: ws target  = \nbrimly_inspector: devtools   = t\n"
                         "brimly_inspector: (frontend is embedded; override with BRIMLY_INSPECTOR_FRONTEND)\n",
                     "t", 500},
                    {"", "", nullptr, 500}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brimly
