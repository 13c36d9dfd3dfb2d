// The board's start on a long-lived project: the real tolvane-board on Qt's offscreen platform, agents
// off, over a data directory of 20,000 tasks (most of them Done or Cancelled).
//
// BM_StartLongProject: from starting the program to its first frame ("first frame" in its log) and to
// the first frame with the tasks in it, the board settled ("first frame with the tasks"), against reading
// and parsing the same task files alone on one thread in the same run. "first_frame_s" and "settled_s"
// are the times, "parse_s" the baseline's, "x_parse_first_frame" and "x_parse_settled" the times as
// multiples of the parse (goals: the window within a second, settled within two).
//
// TOLVANE_BENCH_BOARD names another build of the program to start instead of the one built here.
//
// BM_MemoryAtRest: the program's resident memory a second after it settled, on an empty data directory
// ("empty_mb", goal: under 100) and on the 20,000 tasks ("tasks_mb", goal: under 250), with the
// resident memory of a bare process that has read and parsed the same files and keeps the tasks
// ("parsed_mb") and "x_parsed", the board's as a multiple of it.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "models/json.hpp"
#include "models/task.hpp"
#include "support/long_project.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace models = tolvane::models;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int TASKS = 20000;

// The data directories, made once for the whole run.
struct Data {
    Data() {
        fs::create_directories(empty.path() / "data");
        tolvane::bench::seed_long_project(long_project.path() / "data", TASKS);
    }
    tolvane::bench::TempFolder empty;
    tolvane::bench::TempFolder long_project;
    fs::path empty_dir() const { return empty.path() / "data"; }
    fs::path long_dir() const { return long_project.path() / "data"; }
};

Data& data() {
    static Data d;
    return d;
}

std::string whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The baseline: every task file read and parsed into its record, and nothing more.
std::vector<models::Task> parse_tasks(const fs::path& data_dir) {
    std::vector<models::Task> tasks;
    for (const auto& project : fs::directory_iterator(data_dir / "projects")) {
        for (const auto& file : fs::directory_iterator(project.path() / "tasks")) {
            if (file.path().extension() != ".json") continue;
            auto task = models::read_text<models::Task>(whole(file.path()));
            if (!task) throw std::runtime_error("a task file doesn't parse: " + task.error().text());
            tasks.push_back(std::move(*task));
        }
    }
    return tasks;
}

// VmRSS of a process, in megabytes.
double process_resident_mb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) return std::stod(line.substr(6)) / 1024.0;
    }
    return -1;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The program built with this benchmark, or another build of it named by TOLVANE_BENCH_BOARD (an earlier
// one, to compare the two on the same data back to back).
std::string board_program() {
    const char* other = std::getenv("TOLVANE_BENCH_BOARD");
    return other != nullptr && *other != '\0' ? other : TOLVANE_BOARD_PROGRAM;
}

// The real program over a data directory; ended with SIGTERM when dropped.
class Board {
  public:
    explicit Board(const fs::path& data_dir) : logs_(data_dir / "logs") {
        std::error_code ignored;
        fs::remove_all(logs_, ignored);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        std::string program = board_program();
        std::vector<std::string> argv{program, "--data-dir", data_dir.string(), "--no-agents"};
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        started_ = Clock::now();
        bool spawned = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        if (!spawned) throw std::runtime_error("the board didn't start");
    }
    ~Board() {
        ::kill(pid_, SIGTERM);
        auto until = Clock::now() + 30s;
        while (Clock::now() < until) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
            std::this_thread::sleep_for(20ms);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Seconds from the start until the log holds the line; none when it didn't within a minute.
    std::optional<double> until_logged(std::string_view line) {
        auto until = started_ + 60s;
        while (Clock::now() < until) {
            if (logged(line)) return seconds_since(started_);
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return std::nullopt;
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }

    // VmRSS, in megabytes.
    double resident_mb() const { return process_resident_mb(pid_); }

  private:
    bool logged(std::string_view line) const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(logs_, ec)) {
            // A line is "<time> <level> <thread> <target>: <message>", the message then its fields.
            std::istringstream text(whole(entry.path()));
            for (std::string each; std::getline(text, each);) {
                auto colon = each.find(": ");
                if (colon == std::string::npos) continue;
                std::string_view message = std::string_view(each).substr(colon + 2);
                if (message == line || message.starts_with(std::string(line) + " ")) return true;
            }
        }
        return false;
    }

    fs::path logs_;
    pid_t pid_ = -1;
    Clock::time_point started_;
};

void BM_StartLongProject(benchmark::State& state) {
    auto& d = data();
    double parse = 1e9;
    for (int i = 0; i < 3; ++i) {
        auto start = Clock::now();
        benchmark::DoNotOptimize(parse_tasks(d.long_dir()).size());
        parse = std::min(parse, seconds_since(start));
    }
    double first_total = 0, settled_total = 0;
    for (auto _ : state) {
        Board board(d.long_dir());
        auto first = board.until_logged("first frame");
        auto settled = board.until_logged("first frame with the tasks");
        if (!first || !settled) {
            state.SkipWithError("the board showed no frame with the tasks within a minute");
            return;
        }
        first_total += *first;
        settled_total += *settled;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["first_frame_s"] = first_total / runs;
    state.counters["settled_s"] = settled_total / runs;
    state.counters["parse_s"] = parse;
    state.counters["x_parse_first_frame"] = first_total / runs / parse;
    state.counters["x_parse_settled"] = settled_total / runs / parse;
}
BENCHMARK(BM_StartLongProject)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

// A bare process holding the parsed tasks: what reading them costs in memory before anything is made of
// them.
double parsed_resident_mb(const fs::path& data_dir) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        auto tasks = parse_tasks(data_dir);
        char done = static_cast<char>(tasks.size() > 0);
        (void)!::write(ready[1], &done, 1);
        ::pause();
        std::_Exit(0);
    }
    ::close(ready[1]);
    char done = 0;
    (void)!::read(ready[0], &done, 1);
    ::close(ready[0]);
    double mb = process_resident_mb(child);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return mb;
}

void BM_MemoryAtRest(benchmark::State& state) {
    auto& d = data();
    for (auto _ : state) {
        double empty = 0, tasks = 0;
        {
            Board board(d.empty_dir());
            if (!board.until_logged("first frame with the tasks")) {
                state.SkipWithError("the empty board showed no frame");
                return;
            }
            std::this_thread::sleep_for(1s);
            empty = board.resident_mb();
        }
        {
            Board board(d.long_dir());
            if (!board.until_logged("first frame with the tasks")) {
                state.SkipWithError("the board showed no frame with the tasks within a minute");
                return;
            }
            std::this_thread::sleep_for(1s);
            tasks = board.resident_mb();
        }
        double parsed = parsed_resident_mb(d.long_dir());
        state.counters["empty_mb"] = empty;
        state.counters["tasks_mb"] = tasks;
        state.counters["parsed_mb"] = parsed;
        state.counters["x_parsed"] = parsed > 0 ? tasks / parsed : 0;
    }
}
BENCHMARK(BM_MemoryAtRest)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace
