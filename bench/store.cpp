// The file store: loading a whole data directory of 50 projects with 2,000 tasks in all (40 each) the
// way the board's snapshot does, beside nlohmann's parse of the same files' bytes held in memory; and
// saving a task under the lock the way every engine change does (each save syncs its file to the device);
// and the cold load a board's start makes (a new store, nothing kept yet) of one long-lived project of
// 2,000 and of 20,000 tasks, beside parsing the same bytes in memory ("x_parse", the goal is under 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/project.hpp"
#include "models/task.hpp"
#include "models/time.hpp"
#include "persistence/file_store.hpp"
#include "support/long_project.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::models::Priority;
using tolvane::models::Project;
using tolvane::models::ProjectId;
using tolvane::models::Task;
using tolvane::models::Timestamp;
using tolvane::persistence::file_store::FileStore;

// TASKS is the total over all the projects, not a count per project, and BM_LoadDataDirectory
// holds each load to it.
constexpr int PROJECTS = 50;
constexpr int TASKS = 2000;

// Fills a temporary data directory once, in its constructor, and then lends out the store that
// wrote it. A failed save throws, so a benchmark doesn't go on to time a half-filled directory.
class DataDirectory {
  public:
    explicit DataDirectory(int projects, int tasks) {
        root_ = folder_.path();
        store_.emplace(*FileStore::open(root_ / "data"));
        // The writer is local to the constructor, so it is gone before BM_SaveTaskUnderTheLock
        // asks the same store for one of its own.
        auto writer = *store_->file_writer();
        // A fixed base time rather than the clock gives the records the same creation times on
        // each run: task 90 is made an hour and a half after it.
        Timestamp now = *tolvane::models::parse_timestamp("2026-12-17T10:00:00Z");
        for (int p = 0; p < projects; ++p) {
            Project project = Project::make(ProjectId::make(), "project " + std::to_string(p), "A project",
                                            "/home/me/p" + std::to_string(p), now + std::chrono::seconds(p),
                                            tolvane::models::DevLogin::generate());
            project.secrets.values = {{"API_KEY", "s3cr3t"}};
            if (!writer->save_project(project)) throw std::runtime_error("cannot save a project");
            // Stepping by the number of projects deals the tasks out in turn, each to one project.
            // With 50 and 2,000, project 3 gets tasks 3, 53, 103 and so on up to 1953, which is
            // 40.
            for (int t = p; t < tasks; t += projects) {
                Task task =
                    Task::make(tolvane::models::TaskId::make(), project.id, "Task " + std::to_string(t),
                               "Some words about what the task is for, as a user would write them.",
                               Priority::Medium, {}, now + std::chrono::minutes(t));
                if (!writer->save_task(task)) throw std::runtime_error("cannot save a task");
                // Overwritten at each save, so what stays is the last task saved: task 1999 for 50
                // projects and 2,000 tasks, and the only one for a directory of one.
                first_task_ = task;
            }
        }
    }

    const FileStore& store() const { return *store_; }
    const fs::path& root() const { return root_; }
    const Task& a_task() const { return first_task_; }

  private:
    tolvane::bench::TempFolder folder_;  // the last to go, after the store
    fs::path root_;
    // Optional because the store can only be opened in the constructor's body, once root_ is
    // known.
    std::optional<FileStore> store_;
    Task first_task_;
};

void BM_LoadDataDirectory(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles the number
    // of iterations, and the 2,000 synced saves should be paid for once.
    static DataDirectory data(PROJECTS, TASKS);
    // The baseline: every record file of the directory, read once, parsed from memory.
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(data.root())) {
        if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    // Five passes are averaged to steady the baseline. They run before the state loop, so they
    // stay out of the time the library reports.
    for (int r = 0; r < 5; ++r) {
        for (const std::string& file : files) benchmark::DoNotOptimize(nlohmann::json::parse(file));
    }
    const double baseline = std::chrono::duration<double>(Clock::now() - started).count() / 5;
    double measured = 0;
    for (auto _ : state) {
        auto begun = Clock::now();
        // The same store serves all the iterations, so whatever it keeps from one call to the next
        // counts in its favour here, unlike in BM_ColdLoad.
        auto projects = data.store().list_projects();
        if (!projects) throw std::runtime_error(projects.error().text());
        std::size_t tasks = 0;
        for (const Project& project : *projects) {
            auto listed = data.store().list_tasks(project.id);
            if (!listed) throw std::runtime_error(listed.error().text());
            tasks += listed->size();
        }
        // A load that dropped records would look fast, so the count is checked before its time is
        // added.
        if (tasks != TASKS) throw std::runtime_error("tasks went missing");
        benchmark::DoNotOptimize(tasks);
        measured += std::chrono::duration<double>(Clock::now() - begun).count();
    }
    state.counters["projects"] = PROJECTS;
    state.counters["tasks"] = TASKS;
    state.counters["files"] = static_cast<double>(files.size());
    // Mean seconds per load over seconds per parse pass: 3 s over 100 iterations against a pass of
    // 0.02 s gives 1.5.
    state.counters["ratio"] = measured / static_cast<double>(state.iterations()) / baseline;
}
BENCHMARK(BM_LoadDataDirectory)->Unit(benchmark::kMillisecond);

// The task files' bytes of a data directory, each read once.
std::vector<std::string> task_files(const fs::path& data) {
    // Files are chosen by their extension alone, so any project record kept as .json is parsed in
    // the baseline along with the tasks.
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(data)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

void BM_ColdLoad(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    tolvane::bench::TempFolder folder;
    const fs::path& root = folder.path();
    // The seeding opens a store of its own and drops it on return, so the stores timed below share
    // no object with it.
    tolvane::bench::seed_long_project(root / "data", count);
    const auto files = task_files(root / "data");
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    for (const std::string& file : files) benchmark::DoNotOptimize(nlohmann::json::parse(file));
    const double parse = std::chrono::duration<double>(Clock::now() - started).count();
    double measured = 0;
    for (auto _ : state) {
        auto begun = Clock::now();
        // Opening is part of the measured time, and each iteration gets a new store. Only the
        // store is cold: task_files has just read these files, so the system may serve them from
        // its cache.
        auto store = FileStore::open(root / "data");
        if (!store) throw std::runtime_error(store.error().text());
        auto projects = store->list_projects();
        if (!projects) throw std::runtime_error(projects.error().text());
        std::size_t tasks = 0;
        for (const Project& project : *projects) {
            auto listed = store->list_tasks(project.id);
            if (!listed) throw std::runtime_error(listed.error().text());
            tasks += listed->size();
        }
        if (tasks != static_cast<std::size_t>(count)) throw std::runtime_error("tasks went missing");
        // The clock is read before the store and the project list are destroyed, so their teardown
        // stays out of x_parse, though the library's own time includes it.
        measured += std::chrono::duration<double>(Clock::now() - begun).count();
    }
    state.counters["tasks"] = count;
    state.counters["parse_ms"] = parse * 1e3;
    state.counters["x_parse"] = measured / static_cast<double>(state.iterations()) / parse;
}
// Three fixed iterations spare the library its search for a count, which would call the function
// again and seed the whole project each time.
BENCHMARK(BM_ColdLoad)->Arg(2000)->Arg(20000)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SaveTaskUnderTheLock(benchmark::State& state) {
    static DataDirectory data(1, 1);
    // A copy, so the new titles leave the directory's own task as it was. The id stays the same,
    // so the loop saves one task over and over.
    Task task = data.a_task();
    for (auto _ : state) {
        // Taken anew in each iteration and released at its end, so the time covers getting and
        // giving up the writer as well as the save.
        auto writer = data.store().file_writer();
        if (!writer) throw std::runtime_error(writer.error().text());
        task.title = "Task saved " + std::to_string(state.iterations());
        if (!(*writer)->save_task(task)) throw std::runtime_error("cannot save the task");
    }
}
BENCHMARK(BM_SaveTaskUnderTheLock)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
