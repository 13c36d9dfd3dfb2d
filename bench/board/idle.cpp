// The board at rest over 50 projects with 2,000 tasks.
//
// BM_IdleTick: one tick of the board's loop with nothing changed (the change fingerprint and the choice
// of usage credits read in the background, the agents' status, the selected task's activity decided),
// against a bare walk of the same folder that only lists each entry's size and time in the same run. The
// counter "x_walk" is the tick as a multiple of the walk.
//
// BM_IdleAgentsPass: one pass of the agents host's worker over 2,000 tasks that all wait on the user, so
// no job is claimable, with the host's watch over the stored projects: "x_walk" against the same bare
// walk, and "x_claim" against a pass of a worker without the watch, which claims (reads every task) on
// every pass.
//
// BM_IdleCpu: the real tolvane-board on Qt's offscreen platform, its first snapshot loaded, sampled from
// /proc over a few seconds, against an empty Qt event loop in a child of its own sampled the same way.
// "board_cpu_pct" is the board's use of one core (goal: under 1), "loop_cpu_pct" the empty loop's and
// "x_loop" the one as a multiple of the other.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agents/agents.hpp"
#include "board/board.hpp"
#include "engine.hpp"
#include "fingerprint/fingerprint.hpp"
#include "input/keys.hpp"
#include "models/clock.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "persistence/file_store.hpp"
#include "support/temp_folder.hpp"
#include "ui/application.hpp"
#include "ui/test_driver.hpp"
#include "worker.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace models = tolvane::models;
namespace ui = tolvane_board::ui;
using tolvane::persistence::file_store::FileStore;
using tolvane_board::board::Board;
using namespace std::chrono_literals;

constexpr int PROJECTS = 50;
constexpr int TASKS = 2000;

// 50 projects of 40 tasks each; `triaged` leaves none of them needing an agent.
void fill(const fs::path& root, bool triaged = false) {
    auto store = FileStore::open(root);
    if (!store) throw std::runtime_error("cannot open the store");
    auto writer = store->writer();
    if (!writer) throw std::runtime_error("cannot take the writer");
    for (int p = 0; p < PROJECTS; ++p) {
        auto project = models::Project::make(models::ProjectId::make(), "project " + std::to_string(p), "",
                                             root / ("repo-" + std::to_string(p)), models::utc_now(),
                                             models::DevLogin::generate());
        if (!(*writer)->save_project(project)) throw std::runtime_error("cannot save a project");
        for (int t = 0; t < TASKS / PROJECTS; ++t) {
            auto task =
                models::Task::make(models::TaskId::make(), project.id, "Task " + std::to_string(t),
                                   "Some words about it.", models::Priority::Medium, {}, models::utc_now());
            if (triaged) task.triaged_at = models::utc_now();
            if (!(*writer)->save_task(task)) throw std::runtime_error("cannot save a task");
        }
    }
}

// The least a poller must do to notice a change: every entry's size and modification time.
std::uint64_t bare_walk(const fs::path& root) {
    std::uint64_t sum = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root / "projects")) {
        std::error_code ec;
        if (entry.is_regular_file(ec)) sum += entry.file_size(ec);
        sum += static_cast<std::uint64_t>(entry.last_write_time(ec).time_since_epoch().count());
    }
    return sum;
}

void BM_IdleTick(benchmark::State& state) {
    tolvane::bench::TempFolder root;
    fill(root.path());
    auto own = FileStore::open(root.path());
    auto engine = std::make_shared<tolvane::engine::Engine>(
        std::move(*own), tolvane::engine::EngineConfig::in_data_dir(root.path()));
    ui::TestDriver driver;
    tolvane_board::input::bind_keys();
    auto board =
        Board::make(driver.app(), driver.window(),
                    {.engine = engine, .data_dir = root.path(), .previews = {}, .quit_application = [] {}},
                    tolvane_board::agents::Agents::off());
    driver.show(board);
    for (int i = 0; i < 40 && !board.read().snapshot; ++i) driver.advance(tolvane_board::board::TICK);
    if (!board.read().snapshot) throw std::runtime_error("the board loaded no snapshot");
    driver.advance(tolvane_board::board::TICK);
    auto loads = board.read().loads_started();

    double tick_total = 0;
    double walk_total = 0;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        driver.advance(tolvane_board::board::TICK);
        tick_total +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bare_walk(root.path()));
        walk_total +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
        state.ResumeTiming();
    }
    if (board.read().loads_started() != loads) state.SkipWithError("an idle tick started a reload");
    state.counters["x_walk"] = walk_total > 0 ? tick_total / walk_total : 0;
    state.counters["tick_us"] = tick_total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleTick)->Unit(benchmark::kMillisecond)->Iterations(20);

// A runner that is never asked for anything: no task needs an agent.
class NoRuns : public tolvane::worker::JobRunner {
  public:
    models::JobOutcome run(const models::Job&, const tolvane::worker::StopFlag&) override {
        return models::JobOutcome{models::JobOutcome::Stopped{}};
    }
};

void BM_IdleAgentsPass(benchmark::State& state) {
    tolvane::bench::TempFolder root;
    fill(root.path(), true);
    auto own = FileStore::open(root.path());
    auto engine = std::make_shared<tolvane::engine::Engine>(
        std::move(*own), tolvane::engine::EngineConfig::in_data_dir(root.path()));
    auto runner = std::make_shared<NoRuns>();
    auto watcher = std::make_shared<tolvane_board::fingerprint::Watcher>(root.path());
    tolvane::worker::Worker watched(engine, runner, models::WorkerId::make(), {}, {},
                                    [watcher] { return watcher->changes(); });
    tolvane::worker::Worker plain(engine, runner, models::WorkerId::make());
    auto now = models::utc_now();
    if (!watched.poll(now) || !plain.poll(now)) throw std::runtime_error("a pass of the worker failed");

    double pass_total = 0;
    double plain_total = 0;
    double walk_total = 0;
    for (auto _ : state) {
        auto started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(watched.poll(now));
        pass_total +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
        state.PauseTiming();
        started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(plain.poll(now));
        plain_total +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
        started = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(bare_walk(root.path()));
        walk_total +=
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
        state.ResumeTiming();
    }
    if (!watched.runs().empty() || !plain.runs().empty()) state.SkipWithError("a job was claimed");
    state.counters["x_walk"] = walk_total > 0 ? pass_total / walk_total : 0;
    state.counters["x_claim"] = plain_total > 0 ? pass_total / plain_total : 0;
    state.counters["pass_us"] = pass_total / static_cast<double>(state.iterations());
    state.counters["claim_pass_us"] = plain_total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IdleAgentsPass)->Unit(benchmark::kMillisecond)->Iterations(20);

// utime + stime of a process, in seconds.
double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    while (rest >> field) fields.push_back(field);
    if (fields.size() < 13) return -1;
    return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The share of one core the process used over `span`, after it settled for `settle`.
double cpu_share(pid_t pid, std::chrono::seconds settle, std::chrono::seconds span) {
    std::this_thread::sleep_for(settle);
    double before = cpu_seconds(pid);
    auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    double after = cpu_seconds(pid);
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (before < 0 || after < 0) return -1;
    return 100.0 * (after - before) / wall;
}

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    auto until = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(20ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

bool logged(const fs::path& logs, std::string_view line) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(logs, ec)) {
        std::ifstream in(entry.path());
        std::string text((std::istreambuf_iterator<char>(in)), {});
        if (text.find(line) != std::string::npos) return true;
    }
    return false;
}

void BM_IdleCpu(benchmark::State& state) {
    tolvane::bench::TempFolder root;
    fill(root.path());
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("TOLVANE_LOG", "debug", 1);
    for (auto _ : state) {
        // The board, measured once its first snapshot is on screen.
        std::string program = TOLVANE_BOARD_PROGRAM;
        std::string data = root.path().string();
        std::vector<std::string> argv{program, "--data-dir", data, "--no-agents"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t board = -1;
        bool spawned = ::posix_spawn(&board, program.c_str(), &actions, nullptr, args.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!spawned) {
            state.SkipWithError("the board didn't start");
            return;
        }
        auto until = std::chrono::steady_clock::now() + 60s;
        while (!logged(root.path() / "logs", "snapshot loaded") && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(50ms);
        double board_pct = cpu_share(board, 1s, 4s);
        stop(board);

        // An empty Qt event loop in a child of its own.
        pid_t loop = ::fork();
        if (loop == 0) {
            int argc = 1;
            char name[] = "empty-loop";
            char* loop_argv[] = {name, nullptr};
            ui::Application application(argc, loop_argv);
            std::_Exit(application.run());
        }
        double loop_pct = cpu_share(loop, 1s, 4s);
        ::kill(loop, SIGKILL);
        ::waitpid(loop, nullptr, 0);

        state.counters["board_cpu_pct"] = board_pct;
        state.counters["loop_cpu_pct"] = loop_pct;
        // The empty loop may use no measurable time at all; a tick of the clock stands in for it then.
        double floor = 100.0 / static_cast<double>(::sysconf(_SC_CLK_TCK)) / 4.0;
        state.counters["x_loop"] = board_pct / std::max(loop_pct, floor);
    }
}
BENCHMARK(BM_IdleCpu)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
