// How long another task's save waits while a merge job rebases a 200-commit branch onto a main branch
// that moved, and lands it. A merge attempt holds the store's writer from loading the task until after
// its last save, git's rebase and landing included, so that nothing changes the task or main's records
// under it; a save of any other record waits for the attempt to end. The baseline is the same saves with
// no merge running.
//
// Counters: `longest_wait_ms` (the longest single save), `merge_ms` (the merge job from start to end)
// and `saves`; each iteration's time is its longest wait.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "engine/merge.hpp"
#include "persistence/file_store.hpp"
#include "process/process.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::engine::Engine;
using tolvane::models::Task;
using tolvane::models::Timestamp;
using Clock = std::chrono::steady_clock;

constexpr int BRANCH_COMMITS = 200;

Timestamp now() {
    return std::chrono::time_point_cast<Timestamp::duration>(std::chrono::system_clock::now());
}

// A data directory and a project repository in a temporary folder, a task that built 200 commits on
// its own branch, and main one commit further on.
class MergeSetting {
  public:
    MergeSetting() {
        root_ = fs::canonical(folder_.path());
        repo_ = root_ / "repo";
        fs::create_directories(repo_);
        env_ = {{"GIT_CONFIG_GLOBAL", "/dev/null"},          {"GIT_CONFIG_NOSYSTEM", "1"},
                {"GIT_CEILING_DIRECTORIES", root_.string()}, {"GIT_AUTHOR_NAME", "Bench"},
                {"GIT_AUTHOR_EMAIL", "bench@example.com"},   {"GIT_COMMITTER_NAME", "Bench"},
                {"GIT_COMMITTER_EMAIL", "bench@example.com"}};
        git({"init", "--quiet", "--initial-branch=main"});
        write("README.md", "hello\n");
        git({"add", "--all"});
        git({"commit", "--quiet", "-m", "First"});

        fs::create_directories(root_ / "data");
        auto store = tolvane::persistence::file_store::FileStore::open(root_ / "data");
        if (!store) throw std::runtime_error(store.error().text());
        auto config = tolvane::engine::EngineConfig::in_data_dir(root_ / "data");
        config.git_env = env_;
        engine_ = std::make_unique<Engine>(std::move(*store), std::move(config));
        auto project = engine_->add_project(repo_, "bench", std::nullopt, now());
        if (!project) throw std::runtime_error(project.error().text());
        project_ = *project;
        other_ = must(engine_->create_task(project_->id, {.title = "Another task"}, now()));

        merging_ = must(engine_->create_task(project_->id, {.title = "A long build"}, now()));
        branch_commits("tolvane/" + merging_.id.short_form());
        auto info = engine_->create_worktree(*project_, merging_);
        if (!info) throw std::runtime_error(info.error().text());
        must(engine_->update_task(project_->id, merging_.id, now(),
                                  [&](Task& t) -> tolvane::engine::Result<Task> {
                                      t.worktree = *info;
                                      t.stage = tolvane::models::TaskStage::Building;
                                      return t;
                                  }));
        write("elsewhere.txt", "moved\n");
        git({"add", "--all"});
        git({"commit", "--quiet", "-m", "Main moves on"});
        must(engine_->confirm_merge(project_->id, merging_.id, now()));
    }
    Engine& engine() { return *engine_; }
    const tolvane::models::ProjectId& project() const { return project_->id; }
    const Task& merging() const { return merging_; }
    const Task& other() const { return other_; }

  private:
    template <class T>
    static T must(tolvane::engine::Result<T> result) {
        if (!result) throw std::runtime_error(result.error().text());
        return std::move(*result);
    }
    void write(const std::string& file, const std::string& text) { std::ofstream(repo_ / file) << text; }
    std::string git(std::vector<std::string> args) {
        args.insert(args.begin(), {"-C", repo_.string()});
        auto command = tolvane::process::Command::make("git", std::move(args));
        command.variables = env_;
        auto done = tolvane::process::run_to_end(command);
        if (!done || done->status != 0) throw std::runtime_error("git failed: " + (done ? done->err : ""));
        return done->out;
    }
    // The task's branch from main's tip with one small file per commit, made in one fast-import.
    void branch_commits(const std::string& branch) {
        std::string start = git({"rev-parse", "main"});
        start.pop_back();
        std::string stream;
        for (int i = 1; i <= BRANCH_COMMITS; ++i) {
            std::string message = fmt::format("Step {} of {}", i, BRANCH_COMMITS);
            std::string content = fmt::format("{}\n", i);
            stream += fmt::format("commit refs/heads/{}\ncommitter Bench <bench@example.com> {} +0000\n",
                                  branch, 1700000000 + i);
            stream += fmt::format("data {}\n{}\n", message.size(), message);
            if (i == 1) stream += fmt::format("from {}\n", start);
            stream += fmt::format("M 644 inline step-{}.txt\ndata {}\n{}\n", i, content.size(), content);
        }
        std::ofstream(root_ / "import") << stream;
        auto command =
            tolvane::process::Command::make("sh", {"-c", "exec git -C \"$0\" fast-import --quiet < \"$1\"",
                                                   repo_.string(), (root_ / "import").string()});
        command.variables = env_;
        auto done = tolvane::process::run_to_end(command);
        if (!done || done->status != 0)
            throw std::runtime_error("fast-import failed: " + (done ? done->err : ""));
    }

    tolvane::bench::TempFolder folder_;  // the last to go, after the engine
    fs::path root_, repo_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::unique_ptr<Engine> engine_;
    std::optional<tolvane::models::Project> project_;
    Task merging_, other_;
};

// Saves the other task again and again until `enough` says so; the longest single save.
struct Saves {
    Clock::duration longest{};
    int count = 0;
};
template <class Enough>
Saves save_until(MergeSetting& setting, Enough enough) {
    Saves saves;
    do {
        auto start = Clock::now();
        auto saved = setting.engine().update_task(setting.project(), setting.other().id, now(),
                                                  [](Task&) -> tolvane::engine::Result<void> { return {}; });
        if (!saved) throw std::runtime_error(saved.error().text());
        saves.longest = std::max(saves.longest, Clock::now() - start);
        ++saves.count;
    } while (!enough(saves));
    return saves;
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_SaveWhileAMergeRebasesAndLands(benchmark::State& state) {
    double longest = 0, merge = 0, saves = 0;
    for (auto _ : state) {
        MergeSetting setting;
        std::atomic<bool> done{false};
        Clock::time_point merge_start = Clock::now(), merge_end;
        std::thread job([&] {
            auto outcome = setting.engine().merge_confirmed(setting.project(), setting.merging().id, now,
                                                            nullptr, nullptr);
            merge_end = Clock::now();
            done = true;
            if (!outcome || !outcome->is<tolvane::engine::merge::MergeOutcome::Merged>())
                std::fprintf(stderr, "the merge did not land: %s\n",
                             outcome ? outcome->debug().c_str() : outcome.error().text().c_str());
        });
        Saves measured = save_until(setting, [&](const Saves&) { return done.load(); });
        job.join();
        state.SetIterationTime(std::chrono::duration<double>(measured.longest).count());
        longest = std::max(longest, ms(measured.longest));
        merge += ms(merge_end - merge_start);
        saves += measured.count;
    }
    state.counters["longest_wait_ms"] = longest;
    state.counters["merge_ms"] = merge / static_cast<double>(state.iterations());
    state.counters["saves"] = saves / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SaveWhileAMergeRebasesAndLands)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// As many saves of the same task with nothing else holding the writer.
void BM_SaveWithNoMerge(benchmark::State& state) {
    constexpr int SAVES = 500;
    double longest = 0;
    for (auto _ : state) {
        MergeSetting setting;
        Saves measured = save_until(setting, [](const Saves& s) { return s.count >= SAVES; });
        state.SetIterationTime(std::chrono::duration<double>(measured.longest).count());
        longest = std::max(longest, ms(measured.longest));
    }
    state.counters["longest_wait_ms"] = longest;
}
BENCHMARK(BM_SaveWithNoMerge)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
