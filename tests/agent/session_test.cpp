/*
 * Runs whole sessions against a scripted agent in a process of its own, then compares what the
 * session returned with what was written down: the agent's log of the calls it received, and the
 * run's transcript. A scenario in JSON tells the agent how to answer. The session runs on a worker
 * thread while the test thread moves a manual clock and sets the stop flag, both atomics; the
 * session's result is read only once the worker has been joined. Further tests cover the watch
 * that records unreachable connections, the name of the model service's target, and the real
 * adapter without an account.
 */
#include "agent/session.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/transcript.hpp"
#include "models/ids.hpp"
#include "proxy/unreachable.hpp"
#include "sandbox/bubblewrap.hpp"
#include "sandbox/confined.hpp"
#include "support/async_run.hpp"
#include "support/eventually.hpp"
#include "support/expected.hpp"
#include "support/loopback.hpp"
#include "support/node_tools.hpp"
#include "support/sandbox_folders.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::agent::runner {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using models::Json;
using tolvane::testing::eventually;

// A monotonic clock that moves only when the test moves it, and counts how often it was read: the
// session reads it once on every tick, so a test can tell that ticks went by at a given time.
struct ManualClock {
    std::atomic<std::int64_t> at{0};
    std::atomic<std::uint64_t> reads{0};

    // The function keeps a pointer to this clock, so the clock must outlive the run state that
    // holds it. The fixture declares the clock before run for that reason, as members are
    // destroyed in reverse order.
    MonotonicClock function() {
        return [this] {
            reads.fetch_add(1);
            return RunState::Instant{} + std::chrono::nanoseconds(at.load());
        };
    }
    // Takes the time since the start, not a step to add to the present reading.
    void set(std::chrono::nanoseconds since_start) { at.store(since_start.count()); }
};

// A file that doesn't exist yet gives an empty list, so a test can start polling the agent's log
// before the agent has written to it.
std::vector<Json> json_lines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<Json> lines;
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(Json::parse(line));
    return lines;
}

Json text_block(std::string text) {
    return Json{{"type", "text"}, {"text", std::move(text)}};
}

Json message_chunk(std::string text) {
    return Json{
        {"update", {{"sessionUpdate", "agent_message_chunk"}, {"content", text_block(std::move(text))}}}};
}

Json limited_usage() {
    return Json{{"update",
                 {{"sessionUpdate", "usage_update"},
                  {"used", 10},
                  {"size", 100},
                  {"_meta", {{"_claude/rateLimit", {{"status", "rejected"}, {"resetsAt", 1767225600}}}}}}}};
}

// Sessions against the scripted agent, run on a thread of their own as a job's session is, so the
// test can set the stop flag and move the clock while it runs.
class SessionTest : public ::testing::Test {
  protected:
    // Declared first and so destroyed last, after the members that hold paths or open files inside
    // it.
    testing::TempDir dir;
    testing::SandboxFoldersRemoved sandbox_folders{dir.path()};
    fs::path log = dir / "agent.jsonl";
    fs::path transcript = dir / "transcript.jsonl";
    ManualClock clock;
    std::atomic<bool> stop{false};
    SharedRunState run;
    CutSlot cut = make_cut_slot();
    RunLimits limits;
    // Short, so that checks come soon. Tests that must have no check during a turn raise it to an
    // hour.
    std::chrono::milliseconds tick = 5ms;

    std::atomic<int> turns_asked{0};
    std::vector<std::string> follow_ups;    // texts of the prompts the turns source gives, in order
    std::function<void()> when_asked = {};  // runs on the session's thread as the source is asked

    std::thread worker;
    std::optional<SessionEnd> result;
    // Tells the test thread whether the session has ended without joining it. A test that starts
    // several sessions has to clear it each time, or let_ticks_pass would return at once on the
    // old value.
    std::atomic<bool> done{false};

    void SetUp() override {
        // A skip here leaves out the test's body, but TearDown still runs, with no worker started.
        if (auto missing = testing::node_tools_missing()) GTEST_SKIP() << *missing;
        fs::create_directories(dir / "w");
        RunState initial;
        initial.now = clock.function();
        initial.data_dir = dir.path();
        // The session writes through this descriptor while the tests read the same file by its
        // path.
        initial.transcript =
            process::Fd(::open(transcript.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        run = make_shared_run_state(std::move(initial));
    }

    void TearDown() override {
        // A failed ASSERT returns from the test with the session still running. Destroying a
        // std::thread that is still joinable ends the whole program, so it is joined here.
        if (worker.joinable()) worker.join();
    }

    protocol::Conductor scripted(const Json& scenario) {
        auto file = dir / "scenario.json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before an agent is started on it.
        std::ofstream(file) << scenario.dump();
        auto agent = process::Command::make(
            testing::node_executable().string(),
            {(fs::path(TOLVANE_SOURCE_DIR) / "tests/agent/scripted_agent/agent.mjs").string(), file.string(),
             log.string()});
        for (auto& [name, value] : testing::node_env()) agent.set(name, value);
        protocol::Conductor conductor;
        conductor.agent = std::move(agent);
        return conductor;
    }

    // limits and tick are copied as they are now, so a test sets them before it calls start. The
    // run state, the cut slot and the stop flag are shared with the session, and changes to them
    // show on both sides while it runs.
    SessionInputs inputs(protocol::Conductor connection) {
        SessionInputs in;
        in.connection = std::move(connection);
        in.cwd = dir / "w";
        in.first_prompt = {protocol::TextBlock{"Plan the task."}};
        in.model = "opus";
        in.role_server = std::make_shared<protocol::ToolServer>("tolvane", "Tools for reporting back.");
        in.preview_server = std::make_shared<protocol::ToolServer>("preview", "No tools.");
        in.run = run;
        in.cut = cut;
        in.stop = &stop;
        in.limits = limits;
        in.tick = tick;
        in.policy.root = dir / "w";
        in.policy.role = policy::Role::Plan;
        in.turns = [this]() -> asio::awaitable<std::optional<Prompt>> {
            // Each asking counts, the one that gets no prompt included: with two follow-ups the
            // count ends at 3.
            turns_asked.fetch_add(1);
            if (when_asked) when_asked();
            if (follow_ups.empty()) co_return std::nullopt;
            Prompt next{protocol::TextBlock{follow_ups.front()}};
            // This runs on the session's thread without a lock, so a test may touch follow_ups
            // only before start or after finish.
            follow_ups.erase(follow_ups.begin());
            co_return next;
        };
        return in;
    }

    void start(const Json& scenario) { start(inputs(scripted(scenario))); }
    // The worker before this one must have been joined, since assigning to a std::thread that is
    // still joinable ends the program. Tests that loop over cases call finish before the next
    // start.
    void start(SessionInputs in) {
        worker = std::thread([this, in = std::move(in)]() mutable {
            asio::io_context io;
            result = testing::run_async(
                io, [&]() -> asio::awaitable<SessionEnd> { co_return co_await session(std::move(in)); },
                120s);
            // Set after result, so whoever sees it true knows that the session is over and its
            // result stored.
            done.store(true);
        });
    }
    SessionEnd finish() {
        // The join is also what makes the worker's plain writes, to result and follow_ups, visible
        // to the test's thread.
        worker.join();
        return *result;
    }
    SessionEnd run_session(const Json& scenario) {
        start(scenario);
        return finish();
    }

    // The methods the agent received, in order. Its log has other lines too, such as the answers
    // to its permission requests, and these are left out.
    std::vector<std::string> methods() const {
        std::vector<std::string> out;
        for (const auto& line : json_lines(log))
            if (line.contains("method")) out.push_back(line["method"]);
        return out;
    }
    std::size_t count(std::string_view method) const {
        auto all = methods();
        return std::count(all.begin(), all.end(), method);
    }
    std::optional<Cut> cut_now() const { return *cut->lock(); }
    std::vector<std::string> timings() const {
        std::vector<std::string> out;
        for (const auto& line : json_lines(transcript))
            if (line.contains("timing")) out.push_back(line["timing"]["phase"]);
        return out;
    }
    // Lets several ticks go by at the clock's present reading.
    void let_ticks_pass() {
        auto seen = clock.reads.load();
        // One read may already have been under way when the clock was last set, so several more
        // are waited for. A session that has ended reads the clock no longer, and done keeps the
        // wait from running its full 30 seconds then.
        ASSERT_TRUE(eventually([&] { return clock.reads.load() >= seen + 4 || done.load(); }, 30s));
    }
};

TEST_F(SessionTest, OneTurnInOrderWithEverythingRecorded) {
    auto end = run_session(Json{{"new_session", {{"session_id", "s-42"}}},
                                {"turns", {{{"steps", {message_chunk("Done.")}}, {"stop", "end_turn"}}}}});
    ASSERT_OK(end);
    EXPECT_EQ(*end, "end_turn");
    EXPECT_EQ(cut_now(), std::nullopt);
    // Asked once, after the turn ended normally; getting no prompt is what ends the session.
    EXPECT_EQ(turns_asked.load(), 1);
    EXPECT_EQ(methods(),
              (std::vector<std::string>{"initialize", "session/new", "session/set_mode", "session/prompt"}));

    auto received = json_lines(log);
    EXPECT_EQ(received[0]["params"]["protocolVersion"], 1);
    EXPECT_EQ(received[0]["params"]["clientCapabilities"]["terminal"], false);
    const Json& created = received[1]["params"];
    EXPECT_EQ(created["cwd"], (dir / "w").string());
    ASSERT_EQ(created["mcpServers"].size(), 2u);
    EXPECT_EQ(created["mcpServers"][0]["name"], "tolvane");
    EXPECT_EQ(created["mcpServers"][1]["name"], "preview");
    EXPECT_EQ(created["_meta"]["claudeCode"]["options"]["model"], "opus");
    // The agent's library may reorder keys; what they hold is compared.
    using Plain = nlohmann::json;
    EXPECT_EQ(Plain(received[2]["params"]), Plain(Json{{"sessionId", "s-42"}, {"modeId", "default"}}));
    EXPECT_EQ(received[3]["params"]["sessionId"], "s-42");
    EXPECT_EQ(Plain(received[3]["params"]["prompt"]), Plain(Json::array({text_block("Plan the task.")})));

    EXPECT_EQ(run->lock()->session_id, "s-42");
    auto lines = json_lines(transcript);
    std::vector<std::string> kinds;
    // An entry's kind is read from the second key of its line, so this depends on the order in
    // which the keys are written.
    for (const auto& line : lines) kinds.push_back(std::next(line.begin()).key());
    // The session's id is recorded between the first two timings, and the timing of the first
    // update comes before the update itself.
    EXPECT_EQ(kinds, (std::vector<std::string>{"timing", "session", "timing", "timing", "update"}));
    EXPECT_EQ(lines[1]["session"], "s-42");
    EXPECT_EQ(timings(), (std::vector<std::string>{"adapter started", "session ready", "first update"}));
}

// Bubblewrap refuses to start the adapter because a socket the wrap hid went in the meantime, its
// folder staying: the session connects again, and runs on the fresh connection; a start that failed
// for any other reason is not tried again.
TEST_F(SessionTest, AStartRefusedForASocketGoneSinceTheWrapConnectsAgain) {
    auto sandbox = testing::Confined::bubblewrap();
    if (!sandbox) GTEST_SKIP() << "bubblewrap isn't installed here";
    fs::path shared = dir / "shared";
    fs::create_directories(shared / "runtime");
    auto mounts = sandbox::Mounts::writable_at(dir / "w").with_readable(shared);
    if (auto reason = testing::Confined::cannot_confine(*sandbox, mounts)) GTEST_SKIP() << *reason;
    // Wraps the command while a socket exists at runtime/bus, so that the wrap takes it into
    // account, and then lets go of the listener. Whether the socket's file is still there when the
    // session starts the command is up to each case.
    auto confined = [&](std::vector<std::string> arguments) {
        auto gone = std::make_unique<testing::Origin>(shared / "runtime/bus", testing::Origin::echo);
        auto wrapped =
            sandbox::bubblewrap::wrap_through(*sandbox, mounts, "/bin/sh", arguments, std::nullopt);
        gone.reset();
        protocol::Conductor conductor;
        conductor.agent = process::Command::make(wrapped.program.string(), wrapped.arguments);
        return conductor;
    };
    const Json scenario = {{"turns", {{{"steps", {message_chunk("Done.")}}, {"stop", "end_turn"}}}}};
    struct Case {
        const char* name;
        bool socket_goes;  // the socket file goes after the wrap
        int connections;   // how many times the session connects again
    } cases[] = {{"the socket went", true, 1}, {"the program failed", false, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases wrap a program that fails. In the first, bubblewrap refuses before the
        // program runs; in the second the program does run, and its words on standard error must
        // reach the session's error.
        auto first = confined({"-c", "echo 'it broke' >&2; exit 1"});
        if (c.socket_goes) fs::remove(shared / "runtime/bus");
        auto in = inputs(std::move(first));
        auto connections = std::make_shared<std::atomic<int>>(0);
        // Hands over the scripted agent outside the sandbox, so the second connection can complete
        // a turn.
        in.reconnect = [this, connections, scenario] {
            connections->fetch_add(1);
            return scripted(scenario);
        };
        start(std::move(in));
        auto end = finish();
        EXPECT_EQ(connections->load(), c.connections);
        if (c.socket_goes) {
            ASSERT_OK(end);
            EXPECT_EQ(*end, "end_turn");
        } else {
            ASSERT_FALSE(end.has_value());
            EXPECT_NE(end.error().message.find("it broke"), std::string::npos) << end.error().message;
        }
        // Clears the path for the next case's socket. Removing a file that is already gone is no
        // error.
        fs::remove(shared / "runtime/bus");
    }
}

TEST_F(SessionTest, FollowUpsWhileTurnsEndNormally) {
    follow_ups = {"Go on.", "And the tests."};
    // One turn is listed though three prompts go out, so the agent has to answer the later prompts
    // in the same way.
    auto end = run_session(Json{{"turns", {{{"stop", "end_turn"}}}}});
    ASSERT_OK(end);
    EXPECT_EQ(*end, "end_turn");
    EXPECT_EQ(turns_asked.load(), 3);
    std::vector<Json> prompts;
    for (const auto& line : json_lines(log))
        if (line["method"] == "session/prompt") prompts.push_back(line["params"]["prompt"][0]["text"]);
    EXPECT_EQ(prompts, (std::vector<Json>{"Plan the task.", "Go on.", "And the tests."}));
}

TEST_F(SessionTest, OtherStopReasonsEndAtOnce) {
    for (std::string reason : {"max_tokens", "max_turn_requests", "refusal", "cancelled"}) {
        SCOPED_TRACE(reason);
        // A follow-up is waiting in each round, so a count of zero shows that the source wasn't
        // asked, not that it had nothing to give.
        follow_ups = {"More."};
        turns_asked = 0;
        done = false;
        auto end = run_session(Json{{"turns", {{{"stop", reason}}}}});
        ASSERT_OK(end);
        EXPECT_EQ(*end, reason);
        EXPECT_EQ(turns_asked.load(), 0);
        EXPECT_EQ(cut_now(), std::nullopt);
        // Each round's agent logs to this same path. Starting without the file keeps the next
        // round's methods and counts to its own session.
        fs::remove(log);
    }
}

TEST_F(SessionTest, StopFlagCancelsOnceAndTheAgentsAnswerStands) {
    struct Case {
        const char* after_cancel;
        bool set_before_start;
    };
    // The middle case is the telling one: the agent answers the cancel with end_turn, and the
    // session returns that answer while the cut still says Stopped.
    const Case cases[] = {{"cancelled", true}, {"end_turn", true}, {"cancelled", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.after_cancel) +
                     (c.set_before_start ? ", set before the start" : ", set mid-turn"));
        stop = c.set_before_start;
        done = false;
        follow_ups = {"More."};
        turns_asked = 0;
        *cut->lock() = std::nullopt;
        start(Json{{"turns", {{{"steps", {{{"await_cancel", true}}}}, {"after_cancel", c.after_cancel}}}}});
        if (!c.set_before_start) {
            ASSERT_TRUE(eventually([&] { return count("session/prompt") == 1; }, 30s));
            // Ticks go by with the flag clear and the turn open, which shows that it is the flag,
            // and not a tick alone, that brings the cancel.
            let_ticks_pass();
            EXPECT_EQ(count("session/cancel"), 0u);
            stop = true;
        }
        auto end = finish();
        ASSERT_OK(end);
        EXPECT_EQ(*end, c.after_cancel);
        EXPECT_EQ(cut_now(), Cut::Stopped);
        // A prompt is waiting in follow_ups, so even a turn that ended with end_turn is not
        // followed up after a stop.
        EXPECT_EQ(turns_asked.load(), 0);
        // A flag set from the start still lets the session open and the first prompt go.
        EXPECT_EQ(methods(), (std::vector<std::string>{"initialize", "session/new", "session/set_mode",
                                                       "session/prompt", "session/cancel"}));
        fs::remove(log);
    }
}

TEST_F(SessionTest, AnAgentThatIgnoresTheCancelIsLeftAfterMoreThanTenSeconds) {
    stop = true;
    start(Json{{"turns", {{{"steps", {{{"await_cancel", true}}}}, {"after_cancel", "never"}}}}});
    ASSERT_TRUE(eventually([&] { return count("session/cancel") == 1; }, 30s));
    // The clock stood at 0 when the cancel went out, so the wait counts from there. At exactly 10
    // seconds the session must still be waiting; one nanosecond more and it leaves.
    clock.set(10s);
    let_ticks_pass();
    EXPECT_FALSE(done.load()) << "gave up at exactly ten seconds";
    clock.set(10s + 1ns);
    auto end = finish();
    ASSERT_OK(end);
    // The agent never answered, so this stop reason comes from the session itself.
    EXPECT_EQ(*end, "cancelled");
    EXPECT_EQ(cut_now(), Cut::Stopped);
    EXPECT_EQ(count("session/cancel"), 1u);
}

// An adapter that never answers a call of the set-up is left once the job is stopped, as a turn is
// after its cancellation, or once the run's time has gone by.
TEST_F(SessionTest, ASetUpCallThatIsNeverAnsweredIsLeftOnTheStopFlagOrTheTimeLimit) {
    struct Case {
        const char* method;
        Json scenario;
        bool stopped;  // else the time runs out
    };
    const Case cases[] = {
        {"initialize", Json{{"initialize", {{"never", true}}}}, true},
        {"session/new", Json{{"new_session", {{"never", true}}}}, true},
        {"session/set_mode", Json{{"set_mode", {{"never", true}}}}, true},
        {"initialize", Json{{"initialize", {{"never", true}}}}, false},
        {"session/set_mode", Json{{"set_mode", {{"never", true}}}}, false},
    };
    // The two minutes that the error's text names below.
    limits.max_duration = 120s;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + (c.stopped ? ", stopped" : ", out of time"));
        stop = false;
        done = false;
        clock.set(0s);
        *cut->lock() = std::nullopt;
        start(c.scenario);
        // Once the agent has logged the call, the session is waiting for its answer, and only then
        // are the flag or the clock changed.
        ASSERT_TRUE(eventually([&] { return count(c.method) == 1; }, 30s));
        let_ticks_pass();
        if (c.stopped) {
            stop = true;
            // The session has to see the flag while the clock still reads 0, as its ten seconds
            // start there. If the clock moved first, they would start at 10 seconds, and the last
            // step of one nanosecond would not end the wait.
            let_ticks_pass();
            clock.set(10s);
            let_ticks_pass();
            EXPECT_FALSE(done.load()) << "gave up at exactly ten seconds";
            clock.set(10s + 1ns);
        } else {
            clock.set(120s);
            let_ticks_pass();
            EXPECT_FALSE(done.load()) << "gave up at exactly the time limit";
            clock.set(120s + 1ns);
        }
        auto end = finish();
        // The two ways out differ: a stop ends as a cancelled session with a cut, while running
        // out of time in the set-up is an error that names the call, with no cut.
        if (c.stopped) {
            ASSERT_OK(end);
            EXPECT_EQ(*end, "cancelled");
            EXPECT_EQ(cut_now(), Cut::Stopped);
        } else {
            ASSERT_FALSE(end);
            EXPECT_EQ(end.error().text(), fmt::format("no answer to {} came within 2 minutes", c.method));
            EXPECT_EQ(cut_now(), std::nullopt);
        }
        EXPECT_EQ(count("session/prompt"), 0u);
        fs::remove(log);
    }
}

TEST_F(SessionTest, StopAndUsageLimitAtOneCheckIsAStop) {
    struct Case {
        bool stop;
        Cut cut;
    };
    // The same scenario runs twice and only the stop flag differs. The second round shows that the
    // usage report is enough for a cut by itself, so in the first the stop did win over it.
    for (const auto& c : {Case{true, Cut::Stopped}, Case{false, Cut::UsageLimit}}) {
        SCOPED_TRACE(name(c.cut));
        stop = c.stop;
        done = false;
        *cut->lock() = std::nullopt;
        // The report comes while the session is made, so both hold at the first check.
        auto end = run_session(Json{{"new_session", {{"steps", {limited_usage()}}}},
                                    {"turns", {{{"steps", {{{"await_cancel", true}}}}}}}});
        ASSERT_OK(end);
        EXPECT_EQ(*end, "cancelled");
        EXPECT_EQ(cut_now(), c.cut);
        fs::remove(log);
    }
}

TEST_F(SessionTest, TheToolCallLimitPassedAsTheTurnEndsCutsWithoutACancel) {
    tick = std::chrono::hours(1);  // no check comes before the turn's end
    // One call more than the 200 that the next test lets through. The turn is already over when
    // the limit is looked at, so there is nothing to cancel and the agent's end_turn stands, but
    // no follow-up is asked for.
    auto end = run_session(Json{{"turns", {{{"steps", {{{"tool_calls", 201}}}}, {"stop", "end_turn"}}}}});
    ASSERT_OK(end);
    EXPECT_EQ(*end, "end_turn");
    EXPECT_EQ(cut_now(), Cut::ToolCalls);
    EXPECT_EQ(count("session/cancel"), 0u);
    EXPECT_EQ(turns_asked.load(), 0);
}

TEST_F(SessionTest, TheToolCallLimitReachedIsNoCut) {
    tick = std::chrono::hours(1);
    auto end = run_session(Json{{"turns", {{{"steps", {{{"tool_calls", 200}}}}, {"stop", "end_turn"}}}}});
    ASSERT_OK(end);
    EXPECT_EQ(cut_now(), std::nullopt);
    // The source is asked as after any normal turn, so reaching the limit exactly doesn't hold the
    // run back.
    EXPECT_EQ(turns_asked.load(), 1);
}

TEST_F(SessionTest, TheToolCallLimitPassedMidTurnIsCutAtTheNextCheck) {
    // The tick stays short here. The agent waits for a cancel after its calls, so the turn ends
    // only if a check made during it notices the count.
    auto end = run_session(Json{{"turns", {{{"steps", {{{"tool_calls", 201}}, {{"await_cancel", true}}}}}}}});
    ASSERT_OK(end);
    EXPECT_EQ(*end, "cancelled");
    EXPECT_EQ(cut_now(), Cut::ToolCalls);
    EXPECT_EQ(count("session/cancel"), 1u);
}

TEST_F(SessionTest, ToolCallsBeforeTheFirstPromptDontCount) {
    tick = std::chrono::hours(1);
    // The agent makes 3 calls while the session is made and 2 in the turn. All 5 would pass the
    // limit of 2, while the turn's own 2 only reach it.
    limits.max_tool_calls = 2;
    auto end = run_session(Json{{"new_session", {{"steps", {{{"tool_calls", 3}}}}}},
                                {"turns", {{{"steps", {{{"tool_calls", 2}}}}, {"stop", "end_turn"}}}}});
    ASSERT_OK(end);
    EXPECT_EQ(cut_now(), std::nullopt);
    // The run state goes on counting every call, so the session has to leave out those made before
    // the prompt when it compares with the limit.
    EXPECT_EQ(run->lock()->tool_calls, 5u);
}

TEST_F(SessionTest, TheTimeLimitCutsOnlyWhenPassed) {
    limits.max_duration = 100s;
    start(Json{{"turns", {{{"steps", {{{"await_cancel", true}}}}}}}});
    // The clock may move only once the prompt is out. The time is counted from the first prompt,
    // and moving the clock earlier would shift that start.
    ASSERT_TRUE(eventually([&] { return count("session/prompt") == 1; }, 30s));
    clock.set(100s);
    let_ticks_pass();
    // At exactly 100 seconds several checks have gone by without a cut; the one nanosecond added
    // below is what brings it.
    EXPECT_EQ(count("session/cancel"), 0u);
    EXPECT_EQ(cut_now(), std::nullopt);
    clock.set(100s + 1ns);
    auto end = finish();
    ASSERT_OK(end);
    EXPECT_EQ(*end, "cancelled");
    EXPECT_EQ(cut_now(), Cut::Duration);
}

TEST_F(SessionTest, TheTimeLimitCountsFromTheFirstPromptAcrossFollowUps) {
    limits.max_duration = 100s;
    follow_ups = {"Second.", "Third."};
    // Each turn takes no time at all; the run goes on between them.
    std::chrono::nanoseconds elapsed{0};
    // The first asking puts the clock at 60 seconds and the second at 120, so the third turn
    // begins past the limit of 100. If each prompt started the count anew, that turn would see no
    // time go by, as the clock stands still during turns, and its wait for a cancel would not end.
    when_asked = [&] {
        elapsed += 60s;
        clock.set(elapsed);
    };
    auto end = run_session(
        Json{{"turns",
              {{{"stop", "end_turn"}}, {{"stop", "end_turn"}}, {{"steps", {{{"await_cancel", true}}}}}}}});
    ASSERT_OK(end);
    EXPECT_EQ(*end, "cancelled");
    EXPECT_EQ(cut_now(), Cut::Duration);
    EXPECT_EQ(count("session/prompt"), 3u);
}

TEST_F(SessionTest, ErrorsEndTheSessionWithWhatWasRecordedSoFar) {
    Json boom{{"code", -32603}, {"message", "Internal error"}, {"data", {{"details", "boom"}}}};
    struct Case {
        const char* name;
        Json scenario;
        std::vector<std::string> timings;
        std::optional<std::string> session_id;
    };
    // Each case fails one call later than the one before it, and the expected values show how far
    // the session got: the first timing needs an answer to initialize, while the id and the second
    // timing need one to session/new.
    const Case cases[] = {
        {"initialize", Json{{"initialize", {{"error", boom}}}}, {}, std::nullopt},
        {"session/new", Json{{"new_session", {{"error", boom}}}}, {"adapter started"}, std::nullopt},
        {"session/set_mode",
         Json{{"new_session", {{"session_id", "s-1"}}}, {"set_mode", {{"error", boom}}}},
         {"adapter started", "session ready"},
         "s-1"},
        {"session/prompt",
         Json{{"new_session", {{"session_id", "s-1"}}}, {"turns", {{{"stop", {{"error", boom}}}}}}},
         {"adapter started", "session ready"},
         "s-1"},
    };
    tick = std::chrono::hours(1);  // an error answer to a prompt ends the session without waiting
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The old descriptor would go on writing to the removed file, so each case opens a new one
        // at the same path and starts with an empty transcript.
        fs::remove(transcript);
        run->lock()->transcript =
            process::Fd(::open(transcript.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
        // The run state is shared by all the cases, so an id left from an earlier one would pass
        // for this one's.
        run->lock()->session_id.reset();
        done = false;
        auto end = run_session(c.scenario);
        ASSERT_FALSE(end);
        // The text is the error's message followed by its data, printed as indented JSON.
        EXPECT_EQ(end.error().text(), "Internal error: {\n  \"details\": \"boom\"\n}");
        EXPECT_FALSE(end.error().rate_limited);
        EXPECT_EQ(timings(), c.timings);
        EXPECT_EQ(run->lock()->session_id, c.session_id);
        EXPECT_EQ(cut_now(), std::nullopt);
    }
}

TEST_F(SessionTest, ARateLimitErrorSaysSo) {
    auto end = run_session(
        Json{{"turns",
              {{{"stop",
                 {{"error",
                   {{"code", -32000}, {"message", "limit"}, {"data", {{"errorKind", "rate_limit"}}}}}}}}}}});
    ASSERT_FALSE(end);
    // The error's data names its kind here, whereas the internal error in the test before has no
    // errorKind and must not be marked as a rate limit.
    EXPECT_TRUE(end.error().rate_limited);
}

TEST_F(SessionTest, AnAgentThatQuitsMidTurnEndsTheSession) {
    // The agent's process goes away with the prompt unanswered. That has to come back as an error
    // with some text in it, not as a stop reason.
    auto end = run_session(Json{{"turns", {{{"steps", {message_chunk("Working")}}, {"stop", "exit"}}}}});
    ASSERT_FALSE(end);
    EXPECT_FALSE(end.error().text().empty());
}

TEST_F(SessionTest, PermissionRequestsAreAnsweredByThePolicy) {
    // This update ties toolu_1 to the tool name Read. The permission requests carry only an id and
    // a title, so the name recorded for the first one has to come from here.
    Json tool_call{{"sessionUpdate", "tool_call"},
                   {"toolCallId", "toolu_1"},
                   {"_meta", {{"claudeCode", {{"toolName", "Read"}}}}},
                   {"title", "Read notes.txt"},
                   {"kind", "read"},
                   {"rawInput", {{"file_path", (dir / "w" / "notes.txt").string()}}}};
    // The lasting permission is listed first, yet the answer expected below is the one that allows
    // once, so taking the first option that allows would fail the test.
    Json options = Json::array({{{"optionId", "always"}, {"name", "Always"}, {"kind", "allow_always"}},
                                {{"optionId", "allow"}, {"name", "Allow"}, {"kind", "allow_once"}},
                                {{"optionId", "reject"}, {"name", "Reject"}, {"kind", "reject_once"}}});
    Json read{{"permission",
               {{"toolCall",
                 {{"toolCallId", "toolu_1"},
                  {"title", "Read notes.txt"},
                  {"kind", "read"},
                  {"rawInput", {{"file_path", (dir / "w" / "notes.txt").string()}}}}},
                {"options", options}}}};
    Json write{{"permission",
                {{"toolCall",
                  {{"toolCallId", "toolu_2"},
                   {"title", "Write notes.txt"},
                   {"kind", "edit"},
                   {"rawInput", {{"file_path", (dir / "w" / "notes.txt").string()}, {"content", "x"}}}}},
                 {"options", options}}}};
    auto end = run_session(
        Json{{"turns", {{{"steps", {Json{{"update", tool_call}}, read, write}}, {"stop", "end_turn"}}}}});
    ASSERT_OK(end);

    std::vector<Json> answers;
    for (const auto& line : json_lines(log))
        if (line.contains("permission_answer")) answers.push_back(line["permission_answer"]["outcome"]);
    // A refusal is an answer too: it selects the reject option, and the turn goes on to its normal
    // end.
    EXPECT_EQ(answers, (std::vector<Json>{{{"outcome", "selected"}, {"optionId", "allow"}},
                                          {{"outcome", "selected"}, {"optionId", "reject"}}}));
    std::vector<Json> permissions;
    for (const auto& line : json_lines(transcript))
        if (line.contains("permission")) permissions.push_back(line["permission"]);
    ASSERT_EQ(permissions.size(), 2u);
    EXPECT_EQ(permissions[0]["tool"], "Read");
    EXPECT_EQ(permissions[0]["allowed"], true);
    // No update named a tool for toolu_2, so its title is recorded in place of a name.
    EXPECT_EQ(permissions[1]["tool"], "Write notes.txt");
    // The fixture's policy has the role Plan, under which reading the file is allowed and editing
    // it is not, though both requests name the same path.
    EXPECT_EQ(permissions[1]["reason"], "files can't be changed while planning");
}

// What nothing answered for the run's sandbox goes into its transcript as it happens: the proxy's
// failures filed under the run's owner, and each new failure of a port it bridges, none twice.
TEST(ConnectionWatch, RecordsWhatNothingAnsweredForTheRunsSandbox) {
    testing::TempDir dir;
    auto file = dir.path() / "transcript.jsonl";
    RunState initial;
    initial.transcript = process::Fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
    auto run = make_shared_run_state(std::move(initial));
    const std::uint16_t port = 1;  // no port bridge leads there: only this test counts its failures
    proxy::note_port_unreachable(port, "Connection refused");  // before the run: not its own
    const std::string owner = models::ProjectId::make().to_string() + "/0badcafe";
    // One failure of the port has been noted by now. The watch has to start from that count, so
    // the first look below finds nothing new.
    ConnectionWatch watch(owner, std::vector<std::string>{"api.example.com", "localhost:1"}, "localhost:1",
                          run);
    auto text = [&] {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    watch.look();
    EXPECT_TRUE(transcript::parse(text()).empty());

    // Of these two, only the first is filed under the run's owner; the other must not show up in
    // its transcript.
    proxy::note_unreachable(owner, "api.example.com:443", "Connection timed out");
    proxy::note_unreachable("someone/else", "api.example.com:443", "Connection refused");
    proxy::note_port_unreachable(port, "Connection refused");
    watch.look();
    // Nothing has failed since the look just before, so this one must add nothing.
    watch.look();
    proxy::note_port_unreachable(port, "Connection refused");
    watch.look();
    using transcript::Unreached;
    // The 2 counts the port failures noted after the watch was made, one before each of two looks,
    // and leaves out the earlier one. Parsing gives them as a single entry.
    EXPECT_EQ(transcript::parse(text()),
              (std::vector<transcript::Entry>{{Unreached{"api.example.com:443", "Connection timed out"}},
                                              {Unreached{"localhost:1", "Connection refused", 2, true}}}));
    (void)proxy::take_unreachable("someone/else");
}

// The model service a run's failures are told against: the run's own ANTHROPIC_BASE_URL as its
// connections name it, or the default service.
TEST(ModelServiceTarget, IsTheRunsBaseUrlAsItsConnectionsNameIt) {
    using Env = std::vector<std::pair<std::string, std::string>>;
    const std::pair<Env, std::string> cases[] = {
        {{}, "api.anthropic.com:443"},
        {{{"PORT", "3000"}}, "api.anthropic.com:443"},
        {{{"ANTHROPIC_BASE_URL", "http://localhost:7411"}}, "localhost:7411"},
        {{{"ANTHROPIC_BASE_URL", "http://127.0.0.1:7411/"}}, "localhost:7411"},
        {{{"ANTHROPIC_BASE_URL", "https://Gateway.Example.com/v1/anthropic"}}, "gateway.example.com:443"},
        {{{"ANTHROPIC_BASE_URL", "http://gateway.example.com"}}, "gateway.example.com:80"},
        {{{"ANTHROPIC_BASE_URL", "https://user:pw@gateway.example.com:8443/x"}}, "gateway.example.com:8443"},
        {{{"ANTHROPIC_BASE_URL", "http://[::1]:7411"}}, "localhost:7411"},
        {{{"ANTHROPIC_BASE_URL", "https://"}}, "api.anthropic.com:443"},
    };
    for (const auto& [env, target] : cases) {
        SCOPED_TRACE(::testing::PrintToString(env));
        EXPECT_EQ(model_service_target(env), target);
    }
}

}  // namespace
}  // namespace tolvane::agent::runner

namespace tolvane::agent::runner {
namespace {

// The real adapter and Claude Code, with no account and every way out pointed at a closed loopback
// port: the session is made, and the prompt is refused for want of a login.
TEST_F(SessionTest, TheRealAdapterWithoutAnAccount) {
    auto home = dir / "home";
    fs::create_directories(home);
    auto adapter = process::Command::make(testing::node_program("claude-agent-acp").string());
    // The home and configuration folders lie in the test's own temporary folder, so a login kept
    // in the home of whoever runs the tests isn't found.
    std::vector<std::pair<std::string, std::string>> variables = {
        {"HOME", home.string()},
        {"CLAUDE_CONFIG_DIR", (home / ".claude").string()},
        {"CLAUDE_CODE_EXECUTABLE", testing::node_program("claude").string()},
        {"DISABLE_AUTOUPDATER", "1"},
        // Tests may run as root, where Claude Code starts only when told it is in a sandbox.
        {"IS_SANDBOX", "1"},
        {"DISABLE_TELEMETRY", "1"},
        {"DISABLE_ERROR_REPORTING", "1"},
        {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
        {"HTTPS_PROXY", "http://127.0.0.1:9"},
        {"HTTP_PROXY", "http://127.0.0.1:9"},
        {"ALL_PROXY", "http://127.0.0.1:9"},
        {"https_proxy", "http://127.0.0.1:9"},
        {"http_proxy", "http://127.0.0.1:9"},
        {"NO_PROXY", ""},
        {"no_proxy", ""},
    };
    for (auto& [name, value] : variables) adapter.set(name, value);
    // Either variable could be set where the tests run, and would serve as the login this test
    // needs to be missing.
    adapter.unset("ANTHROPIC_API_KEY");
    adapter.unset("ANTHROPIC_AUTH_TOKEN");
    protocol::Conductor conductor;
    conductor.agent = std::move(adapter);

    tick = 50ms;
    // The manual clock isn't moved in this test, so the session's time limit can't be what ends
    // it.
    limits.max_duration = std::chrono::hours(1);
    start(inputs(std::move(conductor)));
    auto end = finish();
    ASSERT_FALSE(end);
    EXPECT_NE(end.error().text().find("Authentication required"), std::string::npos) << end.error().text();
    EXPECT_EQ(cut_now(), std::nullopt);
    auto id = run->lock()->session_id;
    // The id is there although the prompt failed, because the session was made before a login was
    // needed. The timings agree: they reach session ready, and no update followed.
    ASSERT_TRUE(id);
    EXPECT_FALSE(id->empty());
    EXPECT_EQ(timings(), (std::vector<std::string>{"adapter started", "session ready"}));
}

}  // namespace
}  // namespace tolvane::agent::runner
