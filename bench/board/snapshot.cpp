// The board's snapshot: a whole load of 50 projects with 2,000 tasks, against only parsing the same files
// with nlohmann (the counter "x_parse" is the load's time as a multiple of the parse's, goal: within 2);
// and design change regions on reload, served from what was kept rather than decoding the drawings again
// (against decoding both drawings every time; "decodes" counts decodes per reload).
#include "snapshot/snapshot.hpp"

#include <benchmark/benchmark.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "design_changes/design_changes.hpp"
#include "models/lease.hpp"
#include "models/project.hpp"
#include "models/task.hpp"
#include "models/time.hpp"
#include "persistence/file_store.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace models = tolvane::models;
using tolvane::persistence::file_store::FileStore;
using namespace std::chrono_literals;

// TASKS is the total across all projects, not a count for each: 2,000 tasks dealt over 50 projects
// leave 40 in each.
constexpr int PROJECTS = 50;
constexpr int TASKS = 2000;
// Stands in for the wall clock in both the stored data and the load, so ages and lease freshness
// come out the same whatever day the benchmark runs.
const models::Timestamp now = *models::parse_timestamp("2026-12-17T10:00:00Z");

// Tasks in every stage, with plans, feedback, dependencies, suggestions and some running leases.
models::Task busy_task(const models::Project& project, int t, const std::vector<models::TaskId>& earlier) {
    // Creation times run from 2,000 hours before `now` for task 0 to one hour before it for task
    // 1999. The latest stage move, an hour after creation, therefore lands at `now` and not past
    // it.
    auto task =
        models::Task::make(models::TaskId::make(), project.id, "Task " + std::to_string(t),
                           "Some words about what the task is for, as a user would write them.",
                           static_cast<models::Priority>(t % 4), {}, now - std::chrono::hours(TASKS - t));
    // `earlier` holds only tasks of the same project that are already saved, so dependencies point
    // backwards and can't form a cycle. A project's first task gets none, even when its number
    // divides by 3, as 0 does.
    if (!earlier.empty() && t % 3 == 0) task.dependencies = {earlier.back()};
    static constexpr models::TaskStage stages[] = {models::TaskStage::Backlog, models::TaskStage::Planning,
                                                   models::TaskStage::Building, models::TaskStage::Done};
    // A project's numbers go up by 50, which shifts t % 4 by 2, so each project sees just two
    // stages: project 0 has Backlog and Building, project 1 Planning and Done.
    auto stage = stages[t % 4];
    if (stage != models::TaskStage::Backlog) {
        // The history entry and the stage must agree. Backlog tasks skip this block and so have
        // neither a move nor a plan.
        task.stage_history.push_back({models::TaskStage::Backlog, stage, task.created_at + 1h});
        task.stage = stage;
        std::vector<models::PlanEntry> entries{models::PlanEntry::heading("The work")};
        for (int s = 0; s < 6; ++s)
            entries.push_back(
                models::PlanEntry::detailed_step("Step " + std::to_string(s), "What to do and why."));
        task.plan = models::Plan::with_entries("A plan for the task.", entries);
    }
    task.triaged_at = task.created_at + 30min;
    // Since the step between a project's tasks is a multiple of 5, feedback falls on all 40 tasks
    // of projects 0, 5, 10 and so on, and on none of the others.
    if (t % 5 == 0) {
        models::Feedback batch{stage, task.created_at + 2h, std::nullopt, {}};
        batch.items.push_back(models::WorkItem::about("Make it clearer", std::nullopt));
        task.feedback.push_back(batch);
    }
    if (t % 7 == 0)
        task.suggestions.push_back(models::Suggestion{{models::SuggestNeedsDesigns{}}, "Screens help", now});
    return task;
}

class Data {
  public:
    Data() {
        store.emplace(*FileStore::open(root.path() / "data"));
        auto writer = *store->file_writer();
        for (int p = 0; p < PROJECTS; ++p) {
            // Appended rather than "p" + to_string(p), which GCC 12 at -O3 takes for an overlapping copy.
            std::string folder = "p";
            folder += std::to_string(p);
            // The project's own folder sits beside "data", outside the tree that the parse
            // baseline walks. The p seconds give every project a distinct creation time.
            auto project = models::Project::make(
                models::ProjectId::make(), "project " + std::to_string(p), "A project", root.path() / folder,
                now - 100h + std::chrono::seconds(p), models::DevLogin::generate());
            if (!writer->save_project(project)) throw std::runtime_error("cannot save a project");
            if (p == 0) first = project.id;
            std::vector<models::TaskId> ids;
            // Starting at p and stepping by PROJECTS gives each number to exactly one project:
            // project 3 gets 3, 53, 103, up to 1953.
            for (int t = p; t < TASKS; t += PROJECTS) {
                auto task = busy_task(project, t, ids);
                if (!writer->save_task(task)) throw std::runtime_error("cannot save a task");
                if (t % 11 == 0) {
                    models::Lease lease{
                        project.id, task.id, models::JobKind::Triage, models::WorkerId::make(),
                        now - 5min, now - 5s};
                    if (!writer->save_lease(lease)) throw std::runtime_error("cannot save a lease");
                }
                ids.push_back(task.id);
                // Overwritten on each pass, so it ends as task 1950: in Building, with a plan,
                // feedback and a dependency on task 1900.
                if (p == 0) chosen = task.id;
            }
        }
    }

    // Declared before `store`, so the folder exists before the store opens in it and outlives the
    // store on destruction.
    tolvane::bench::TempFolder root;
    std::optional<FileStore> store;
    models::ProjectId first;
    models::TaskId chosen;
};

Data& data() {
    // Built on the first call and shared, so the load and the parse baseline measure the same
    // files. Callers fetch it before their timed loop, which keeps the writing out of the figures.
    static Data d;
    return d;
}

// The baseline: every JSON file the load reads, parsed by nlohmann and nothing more.
std::size_t parse_everything(const fs::path& root) {
    std::size_t members = 0;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), {});
        // The sum gives the parse a result that is used. Reading the file and freeing the parsed
        // document count towards the baseline too.
        members += nlohmann::json::parse(text).size();
    }
    return members;
}

double seconds_per_parse(const fs::path& root) {
    // A start value above any real pass; the fastest of five is kept, which drops passes slowed by
    // a cold file cache.
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(parse_everything(root));
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

void BM_ParseFilesWithNlohmann(benchmark::State& state) {
    auto& d = data();
    for (auto _ : state) benchmark::DoNotOptimize(parse_everything(d.root.path() / "data"));
}
BENCHMARK(BM_ParseFilesWithNlohmann)->Unit(benchmark::kMillisecond);

void BM_SnapshotLoad(benchmark::State& state) {
    auto& d = data();
    double spent = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto snapshot = tolvane_board::snapshot::load(
            *d.store, d.first, d.chosen, {}, now, [](const tolvane::models::Lease& lease) {
                return lease.is_fresh(tolvane::models::LEASE_WINDOW, now);
            });
        // Stops before the snapshot is destroyed at the end of the iteration, so "x_parse" leaves
        // that out while the benchmark's own time includes it.
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!snapshot) throw std::runtime_error(snapshot.error().text());
        benchmark::DoNotOptimize(snapshot->projects.size());
    }
    // A mean load over a best parse: 60 ms against 40 ms gives 1.5. The baseline runs after the
    // loop, so it isn't timed as loading.
    state.counters["x_parse"] =
        (spent / static_cast<double>(state.iterations())) / seconds_per_parse(d.root.path() / "data");
}
BENCHMARK(BM_SnapshotLoad)->Unit(benchmark::kMillisecond);

// Two drawings of a design screen, 1280 x 2400, one small change between them.
struct Drawings {
    Drawings() {
        std::vector<std::uint8_t> pixels(1280u * 2400u * 4u, 240);
        earlier = root.path() / "1-1280.png";
        newer = root.path() / "2-1280.png";
        stbi_write_png(earlier.c_str(), 1280, 2400, 4, pixels.data(), 1280 * 4);
        // The first drawing must be written before this, as both come from the same buffer. Only
        // the first channel of a 60 by 40 block changes, from 240 to 10.
        for (int y = 100; y < 140; ++y)
            for (int x = 200; x < 260; ++x) pixels[(y * 1280u + x) * 4u] = 10;
        stbi_write_png(newer.c_str(), 1280, 2400, 4, pixels.data(), 1280 * 4);
    }
    tolvane::bench::TempFolder root;
    fs::path earlier, newer;
};

void BM_DesignChangesDecodingEveryTime(benchmark::State& state) {
    // Static because the library may call this function several times while settling its iteration
    // count; the drawings are written once.
    static Drawings drawings;
    for (auto _ : state) {
        int w = 0, h = 0, c = 0;
        // Asking for 4 channels makes each decode yield 1280 × 2400 × 4 bytes, about 12 MB, which
        // is why both are freed in every iteration.
        auto* a = stbi_load(drawings.earlier.c_str(), &w, &h, &c, 4);
        auto* b = stbi_load(drawings.newer.c_str(), &w, &h, &c, 4);
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
        stbi_image_free(a);
        stbi_image_free(b);
    }
}
BENCHMARK(BM_DesignChangesDecodingEveryTime)->Unit(benchmark::kMillisecond);

void BM_DesignChangesOnReload(benchmark::State& state) {
    static Drawings drawings;
    // Compares once before the loop, so the first decoding is neither timed nor counted: `before`
    // is read after it.
    auto first = tolvane_board::design_changes::changes_between(drawings.earlier, drawings.newer);
    if (!first) throw std::runtime_error("the drawings can't be compared");
    auto before = tolvane_board::design_changes::decoded_count();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tolvane_board::design_changes::changes_between(drawings.earlier, drawings.newer));
    // 0 means no reload decoded anything; a count that rose by 20 over 10 iterations would show as
    // 2.
    state.counters["decodes"] = static_cast<double>(tolvane_board::design_changes::decoded_count() - before) /
                                static_cast<double>(state.iterations());
}
BENCHMARK(BM_DesignChangesOnReload)->Unit(benchmark::kMillisecond);

}  // namespace
