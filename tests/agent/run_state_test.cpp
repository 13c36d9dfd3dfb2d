#include "agent/run_state.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tolvane::agent::runner {
namespace {

using namespace std::chrono_literals;
using models::Json;

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

process::Fd open_append(const std::filesystem::path& file) {
    return process::Fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666));
}

TEST(TimingSecs, RoundsToTheMillisecondHalvesAwayFromZero) {
    struct Case {
        std::chrono::nanoseconds elapsed;
        double secs;
    };
    const Case cases[] = {
        {1'234'500'000ns, 1.235}, {500'000ns, 0.001}, {400'000ns, 0.0}, {2s, 2.0}, {0ns, 0.0},
        {1'999'499'999ns, 1.999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elapsed.count());
        EXPECT_EQ(timing_secs(c.elapsed), c.secs);
    }
}

TEST(RunStateRecord, AppendsCompactLinesKeepingKeyOrder) {
    testing::TempDir dir;
    auto file = dir / "t.jsonl";
    RunState state;
    state.transcript = open_append(file);
    Json first = Json::object();
    first["at"] = "2026-12-17T20:10:52Z";
    first["prompt"] = "two\nlines, and ü";
    state.record(first);
    state.record(Json{{"at", "x"}, {"session", "s-1"}});
    EXPECT_EQ(lines_of(file), (std::vector<std::string>{
                                  R"({"at":"2026-12-17T20:10:52Z","prompt":"two\nlines, and ü"})",
                                  R"({"at":"x","session":"s-1"})",
                              }));
}

// A line that doesn't fit (a file size limit here, as on a full disk) is taken back and the transcript
// ends with a line that says it was cut; nothing is written after it, and a full disk is remembered for
// the run's outcome.
TEST(RunStateRecord, ALineThatDoesntFitCutsTheTranscriptSayingSo) {
    testing::TempDir dir;
    auto file = dir / "t.jsonl";
    int status = testing::in_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{64u << 10, 64u << 10};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        RunState state;
        state.transcript = open_append(file);
        for (int i = 0; i < 10; ++i) state.record(Json{{"at", "x"}, {"text", std::string(10u << 10, 'a')}});
        return state.write_error == EFBIG ? 0 : 3;
    });
    ASSERT_TRUE(testing::exited_with(status, 0)) << status;
    auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_NE(lines.back().find(R"("cut":"File too large")"), std::string::npos) << lines.back();

    RunState full;
    full.transcript = process::Fd(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full.transcript);
    full.record(Json{{"at", "x"}});
    EXPECT_EQ(full.write_error, ENOSPC);
}

TEST(RunStateTiming, WritesThePhaseWithTheSecondsFromTheStartOfTheRun) {
    testing::TempDir dir;
    auto file = dir / "t.jsonl";
    auto start = std::chrono::steady_clock::time_point{} + 100s;
    RunState state;
    state.now = [&] { return start + 1'234'500'000ns; };
    state.started = start;
    state.transcript = open_append(file);
    state.timing("adapter started");

    auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 1u);
    auto line = Json::parse(lines[0]);
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line.begin().key(), "at");
    EXPECT_TRUE(models::parse_timestamp(line["at"].get<std::string>()).has_value());
    EXPECT_EQ(line["timing"], (Json{{"phase", "adapter started"}, {"secs", 1.235}}));
    EXPECT_EQ(line["timing"].dump(), R"({"phase":"adapter started","secs":1.235})");
}

TEST(RunStateTurn, RestartingTheTurnResetsItsClockAndCountOnly) {
    auto now = std::chrono::steady_clock::time_point{} + 50s;
    RunState state;
    state.now = [&] { return now; };
    state.turn_tool_calls = 7;
    state.tool_calls = 9;
    state.over_tool_limit = true;
    state.restart_turn();
    EXPECT_EQ(state.turn_started, now);
    EXPECT_EQ(state.turn_tool_calls, 0u);
    EXPECT_EQ(state.tool_calls, 9u);
    EXPECT_TRUE(state.over_tool_limit);
}

TEST(SessionErrorFrom, TextAndRateLimit) {
    struct Case {
        const char* name;
        std::int64_t code;
        std::string message;
        std::optional<Json> data;
        std::string text;
        bool rate_limited;
    };
    const Case cases[] = {
        {"message alone", -32603, "Internal error", std::nullopt, "Internal error", false},
        {"code when no message", -32000, "", std::nullopt, "-32000", false},
        {"data indented", -32603, "Internal error", Json{{"details", "boom"}},
         "Internal error: {\n  \"details\": \"boom\"\n}", false},
        {"rate limit at the top", 1, "m", Json{{"errorKind", "rate_limit"}}, "", true},
        {"rate limit nested", 1, "m", Json{{"data", {{"data", {{"errorKind", "rate_limit"}}}}}}, "", true},
        {"another case", 1, "m", Json{{"errorKind", "Rate_limit"}}, "", false},
        {"something added", 1, "m", Json{{"errorKind", "rate_limit!"}}, "", false},
        {"not an object", 1, "m", Json::array({Json{{"errorKind", "rate_limit"}}}), "", false},
        {"nested under another key", 1, "m", Json{{"error", {{"errorKind", "rate_limit"}}}}, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto error = SessionError::from(c.code, c.message, c.data);
        if (!c.text.empty()) {
            EXPECT_EQ(error.text(), c.text);
        }
        EXPECT_EQ(error.rate_limited, c.rate_limited);
    }
}

}  // namespace
}  // namespace tolvane::agent::runner
