// Transcripts: the board reads the selected task's conversation again on every refresh while the agent
// appends to it, so reading a long transcript on from the last offset is measured against reading it
// whole; and a long session's writing side should not grow in memory with the number of turns.
#include "agent/transcript.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "agent/run_state.hpp"
#include "models/time.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane::agent;
namespace process = tolvane::process;
using tolvane::models::Json;

const auto START = *tolvane::models::parse_timestamp("2026-12-17T10:00:00Z");

// One agent turn as the notification handler writes it: a prompt, the agent's streamed message, and a
// few tool calls with their updates.
void write_turn(runner::RunState& state, int turn) {
    state.record(transcript::line(START, "prompt", "Carry on with step " + std::to_string(turn) + "."));
    for (int i = 0; i < 40; ++i)
        state.record(transcript::line(
            START, "update",
            Json{{"sessionUpdate", "agent_message_chunk"},
                 {"content",
                  {{"type", "text"}, {"text", "Looking at the code in the worktree, then changing it. "}}}}));
    for (int i = 0; i < 5; ++i) {
        auto id = "call-" + std::to_string(turn) + "-" + std::to_string(i);
        state.record(transcript::line(START, "update",
                                      Json{{"sessionUpdate", "tool_call"},
                                           {"toolCallId", id},
                                           {"title", "Read src/main.cpp"},
                                           {"status", "pending"},
                                           {"rawInput", {{"file_path", "/work/src/main.cpp"}}}}));
        state.record(transcript::line(
            START, "update",
            Json{{"sessionUpdate", "tool_call_update"}, {"toolCallId", id}, {"status", "completed"}}));
    }
}

// A transcript of at least `bytes`, written the way a session writes it; of less where the file's bound
// keeps it from growing on.
fs::path write_transcript(const fs::path& data, std::uint64_t bytes) {
    auto project = tolvane::models::ProjectId::make();
    auto task = tolvane::models::TaskId::make();
    runner::RunState state;
    state.transcript = transcript::open_transcript(data, project, task, "build", START);
    if (!state.transcript) throw std::runtime_error("cannot open a transcript");
    auto path = transcript::transcript_dir(data, project, task) / transcript::file_name(START, "build");
    for (int turn = 0;; ++turn) {
        const auto before = fs::file_size(path);
        if (before >= bytes) break;
        write_turn(state, turn);
        if (fs::file_size(path) == before) break;
    }
    return path;
}

struct Transcript {
    tolvane::bench::TempFolder folder;
    // As long as a run's file grows: past it, a session's lines are left out.
    fs::path path = write_transcript(folder.path(), transcript::MAX_RUN_BYTES);
    transcript::Run run{path, START, "build", START, {}};
};

Transcript& longest() {
    static Transcript transcript;
    return transcript;
}

void append_turn(const fs::path& path, int turn) {
    runner::RunState state;
    state.transcript = process::Fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    write_turn(state, turn);
}

// Baseline: the whole transcript read and parsed again.
void BM_ReadWholeTranscript(benchmark::State& state) {
    auto& t = longest();
    for (auto _ : state) benchmark::DoNotOptimize(t.run.read());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * fs::file_size(t.path)));
}
BENCHMARK(BM_ReadWholeTranscript)->Unit(benchmark::kMillisecond);

// The board's refresh: one more turn was written since the last read, and only that is read.
void BM_ReadOnFromLastOffset(benchmark::State& state) {
    auto& t = longest();
    transcript::Follower follower;
    follower.read(t.run);
    int turn = 1'000'000;
    for (auto _ : state) {
        state.PauseTiming();
        append_turn(t.path, ++turn);
        state.ResumeTiming();
        benchmark::DoNotOptimize(follower.read(t.run));
    }
}
BENCHMARK(BM_ReadOnFromLastOffset)->Unit(benchmark::kMillisecond);

std::int64_t resident_kb() {
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE) / 1024;
}

// Writing a session of `turns` turns: the resident memory it adds should not grow with the turns.
void BM_WriteSession(benchmark::State& state) {
    tolvane::bench::TempFolder folder;
    std::int64_t growth = 0;
    for (auto _ : state) {
        auto shared = runner::make_shared_run_state(runner::RunState{
            .data_dir = folder.path(),
            .transcript = transcript::open_transcript(folder.path(), tolvane::models::ProjectId::make(),
                                                      tolvane::models::TaskId::make(), "build", START),
            .secrets = tolvane::models::Secrets{{{"API_KEY", "s3cr3t-value"}}}});
        auto before = resident_kb();
        for (int turn = 0; turn < state.range(0); ++turn) write_turn(*shared->lock(), turn);
        growth = std::max(growth, resident_kb() - before);
    }
    state.counters["resident_growth_kb"] = static_cast<double>(growth);
}
BENCHMARK(BM_WriteSession)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
