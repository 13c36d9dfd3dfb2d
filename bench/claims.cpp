// Claiming a job while 2,000 tasks in 5 projects want one, each waiting on the one before it: a claim
// reads every task and lease under the writer, ranks every task and writes one lease (given back before
// the next claim). Its baseline in the same run is reading the same tasks, which a claim can't do
// without; "ratio" is the claim's time over the reading's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "engine.hpp"
#include "engine/jobs.hpp"
#include "models/job.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "models/time.hpp"
#include "persistence/file_store.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;
using models::Priority;
using models::Project;
using models::ProjectId;
using models::Task;
using models::Timestamp;
using persistence::file_store::FileStore;

class Claiming {
  public:
    Claiming(int projects, int tasks) {
        root_ = folder_.path();
        auto store = FileStore::open(root_ / "data");
        if (!store) throw std::runtime_error("cannot open the store");
        {
            auto writer = *store->file_writer();
            Timestamp now = *models::parse_timestamp("2026-12-17T10:00:00Z");
            for (int p = 0; p < projects; ++p) {
                Project project = Project::make(ProjectId::make(), "project " + std::to_string(p),
                                                "A project", "/home/me/p" + std::to_string(p),
                                                now + std::chrono::seconds(p), models::DevLogin::generate());
                if (!writer->save_project(project)) throw std::runtime_error("cannot save a project");
                std::vector<models::TaskId> before;
                for (int t = p; t < tasks; t += projects) {
                    Task task =
                        Task::make(models::TaskId::make(), project.id, "Task " + std::to_string(t),
                                   "What the task is for.", t % 7 == 0 ? Priority::High : Priority::Low,
                                   before, now + std::chrono::minutes(t));
                    if (!writer->save_task(task)) throw std::runtime_error("cannot save a task");
                    before = {task.id};
                }
            }
        }
        engine_.emplace(std::move(*store), engine::EngineConfig::in_data_dir(root_ / "data"));
    }
    engine::Engine& engine() { return *engine_; }

  private:
    tolvane::bench::TempFolder folder_;  // the last to go, after the engine
    fs::path root_;
    std::optional<engine::Engine> engine_;
};

void BM_ClaimAmong2000Tasks(benchmark::State& state) {
    static Claiming claiming(5, 2000);
    auto& engine = claiming.engine();
    const auto worker = models::WorkerId::make();
    using Clock = std::chrono::steady_clock;
    auto started = Clock::now();
    for (int r = 0; r < 5; ++r) {
        auto work = engine.all_work();
        if (!work) throw std::runtime_error("cannot read the work");
        benchmark::DoNotOptimize(work->tasks.size());
    }
    const double baseline = std::chrono::duration<double>(Clock::now() - started).count() / 5;
    double measured = 0;
    for (auto _ : state) {
        auto begun = Clock::now();
        auto job = engine.claim_job(
            worker, std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now()));
        measured += std::chrono::duration<double>(Clock::now() - begun).count();
        if (!job || !*job) throw std::runtime_error("no job was claimed");
        state.PauseTiming();
        if (!engine.release_leases(worker)) throw std::runtime_error("cannot give the lease back");
        state.ResumeTiming();
    }
    state.counters["ratio"] = measured / static_cast<double>(state.iterations()) / baseline;
}
BENCHMARK(BM_ClaimAmong2000Tasks)->Unit(benchmark::kMillisecond);

}  // namespace
