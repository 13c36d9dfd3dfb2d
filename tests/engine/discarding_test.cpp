#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/fixture.hpp"
#include "models/plan.hpp"
#include "process/process.hpp"
#include "sandbox/confined.hpp"
#include "sandbox/mounts.hpp"
#include "sandbox/seatbelt.hpp"
#include "support/host_marker.hpp"
#include "support/owner_only.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::engine::Result;
using tolvane::models::AgentQuestion;
using tolvane::models::Handover;
using tolvane::models::ItemStatus;
using tolvane::models::Plan;
using tolvane::models::PlanEntry;
using tolvane::models::ProposedSetting;
using tolvane::models::ServerDefinition;
using tolvane::models::SettingApplied;
using tolvane::models::SettingChange;
using tolvane::models::SettingProposed;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::testing::at;
using namespace std::chrono_literals;

// A task with everything a build gathers: finished steps, an applied setting change, results,
// evidence, questions and handovers of both stages.
Task built(Task task) {
    task.plan = Plan::with_entries("Carts", {PlanEntry::detailed_step("Add the table", ""),
                                             PlanEntry::detailed_step("Show the cart", "")});
    for (auto& entry : task.plan->entries) {
        entry.step()->status = ItemStatus::Done;
        entry.step()->commit = "abc123";
        entry.step()->reply = "done so";
    }
    task.plan->setting_changes.push_back(ProposedSetting{.change = {SettingChange::Variable{"MODE", "test"}},
                                                         .reason = "tests need it",
                                                         .state = SettingApplied{at()}});
    task.overlay.push_back({.change = {SettingChange::Variable{"MODE", "test"}}, .at = at()});
    task.check_results[tolvane::models::CheckId::make()] = tolvane::models::CheckResult::Pending{};
    task.presented_text.push_back({.text = "it works", .caption = "proof", .at = at()});
    task.build_summary = "all built";
    task.build_caveats = {"slow"};
    task.conflict = tolvane::models::Conflict{.onto = "main"};
    task.questions = {
        AgentQuestion{.stage = TaskStage::Building, .question = "open?", .asked_at = at()},
        AgentQuestion{
            .stage = TaskStage::Building, .question = "answered?", .asked_at = at(), .answer = "yes"},
        AgentQuestion{.stage = TaskStage::Planning, .question = "plan?", .asked_at = at()}};
    task.handovers = {Handover{.stage = TaskStage::Planning, .at = at()},
                      Handover{.stage = TaskStage::Building, .at = at()}};
    return task;
}

void expect_cleared(const Task& task) {
    for (const auto& entry : task.plan->entries) {
        EXPECT_EQ(entry.step()->status, ItemStatus::Pending);
        EXPECT_FALSE(entry.step()->commit);
        EXPECT_EQ(entry.step()->reply, "done so");
    }
    EXPECT_EQ(task.plan->setting_changes.at(0).state, tolvane::models::SettingState(SettingProposed{}));
    EXPECT_TRUE(task.overlay.empty());
    EXPECT_TRUE(task.check_results.empty());
    EXPECT_TRUE(task.presented_text.empty());
    EXPECT_TRUE(task.build_caveats.empty());
    EXPECT_FALSE(task.build_summary);
    EXPECT_FALSE(task.conflict);
    EXPECT_FALSE(task.worktree);
    ASSERT_EQ(task.questions.size(), 2u);
    EXPECT_EQ(task.questions[0].question, "answered?");
    EXPECT_EQ(task.questions[1].question, "plan?");
    ASSERT_EQ(task.handovers.size(), 1u);
    EXPECT_EQ(task.handovers[0].stage, TaskStage::Planning);
}

using Discarding = tolvane::testing::EngineTest;

TEST_F(Discarding, ClearingWithoutAWorktreeStillResetsTheBuild) {
    auto project = add_repo();
    Task task = built(new_task(project.id));
    auto writer = engine->store().writer();
    ASSERT_TRUE(writer);
    ASSERT_TRUE(engine->clear_implementation(task, **writer));
    expect_cleared(task);
}

TEST_F(Discarding, ClearingRemovesTheWorktreeAndTheBranch) {
    auto project = add_repo();
    Task task = new_task(project.id);
    auto info = engine->create_worktree(project, task);
    ASSERT_TRUE(info) << info.error().text();
    task = built(task);
    task.worktree = *info;
    repo.write("x.txt", "x\n", info->path);
    repo.commit("x", info->path);

    auto writer = engine->store().writer();
    ASSERT_TRUE(writer);
    auto cleared = engine->clear_implementation(task, **writer);
    ASSERT_TRUE(cleared) << cleared.error().text();
    expect_cleared(task);
    EXPECT_FALSE(fs::exists(info->path));
    EXPECT_EQ(repo.trimmed({"branch", "--list", info->branch}), "");
}

// A program run in the worktree under the sandbox keeps files in its private temporary folder, kept
// between runs in that worktree; once the worktree is thrown away the folder goes with it.
TEST_F(Discarding, ClearingRemovesTheSandboxsTemporaryFolderOfTheWorktree) {
    auto sandbox = tolvane::testing::Confined::bubblewrap();
    if (!sandbox) GTEST_SKIP() << "bubblewrap isn't installed here";
    tolvane::testing::Confined world;
    auto project = add_repo();
    Task task = new_task(project.id);
    auto info = engine->create_worktree(project, task);
    ASSERT_TRUE(info) << info.error().text();
    task.worktree = *info;
    auto mounts = tolvane::sandbox::Mounts::writable_at(info->path);
    if (auto reason = tolvane::testing::Confined::cannot_confine(*sandbox, mounts)) GTEST_SKIP() << *reason;
    auto ran = tolvane::testing::Confined::run(*sandbox, mounts, "echo 42 > \"$TMPDIR/web.pid\"");
    ASSERT_TRUE(ran.finished && tolvane::process::succeeded(ran.status)) << ran.err;
    const fs::path folder = tolvane::sandbox::seatbelt::private_tmp(info->path);
    ASSERT_EQ(tolvane::testing::read_file(folder / "web.pid"), "42\n");

    auto writer = engine->store().writer();
    ASSERT_TRUE(writer);
    auto cleared = engine->clear_implementation(task, **writer);
    ASSERT_TRUE(cleared) << cleared.error().text();
    std::error_code error;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder, error))) << folder;
    EXPECT_TRUE(fs::is_directory(folder.parent_path(), error));
}

// A link where the worktree's temporary folder, or the per-user folder holding it, would be is left as
// it is, and nothing it points at is removed.
TEST_F(Discarding, ALinkWhereTheSandboxsTemporaryFolderWouldBeIsNotFollowed) {
    auto project = add_repo();
    for (bool whole_folder : {false, true}) {
        SCOPED_TRACE(whole_folder ? "a link for the per-user folder" : "a link for the worktree's folder");
        tolvane::testing::Confined world;
        Task task = new_task(project.id);
        auto info = engine->create_worktree(project, task);
        ASSERT_TRUE(info) << info.error().text();
        task.worktree = *info;
        const fs::path folder = tolvane::sandbox::seatbelt::private_tmp(info->path);
        const fs::path outside = world.root() / "outside";
        const fs::path linked = whole_folder ? folder.parent_path() : folder;
        const fs::path kept = whole_folder ? outside / folder.filename() / "keep.txt" : outside / "keep.txt";
        tolvane::testing::write_file(kept, "keep\n");
        fs::remove_all(linked);
        fs::create_directory_symlink(outside, linked);

        auto writer = engine->store().writer();
        ASSERT_TRUE(writer);
        auto cleared = engine->clear_implementation(task, **writer);
        ASSERT_TRUE(cleared) << cleared.error().text();
        EXPECT_EQ(tolvane::testing::read_file(kept), "keep\n");
        EXPECT_TRUE(fs::is_symlink(linked));
    }
}

// Whether a folder inside `folder` grants its owner nothing, as overlayfs leaves its work folder.
bool holds_a_shut_folder(const fs::path& folder) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        if (it->symlink_status().type() == fs::file_type::directory &&
            it->symlink_status().permissions() == fs::perms::none)
            return true;
    return false;
}

// A worktree whose programs run confined with a tool cache of the test's home, which the sandbox writes
// through layers kept under the name of the worktree.
class DiscardingLayers : public Discarding {
  protected:
    void SetUp() override {
        auto found = tolvane::testing::Confined::bubblewrap();
        TOLVANE_NEEDS(found, "bubblewrap isn't installed here");
        sandbox = *found;
        tolvane::testing::write_file(cache() / "tool/index", "index\n");
        project = add_repo();
    }

    fs::path cache() const { return world.root() / "home/.cache"; }

    // A task of its own with a worktree.
    Task task_with_worktree() {
        Task task = new_task(project.id);
        auto info = engine->create_worktree(project, task);
        EXPECT_TRUE(info) << info.error().text();
        if (info) task.worktree = *info;
        return task;
    }

    // Runs a program in the task's worktree confined, as a check or a server runs, writing to the cache.
    void run_in(const Task& task) {
        auto mounts = tolvane::sandbox::Mounts::writable_at(task.worktree->path);
        ASSERT_FALSE(mounts.caches.empty());
        auto ran = tolvane::testing::Confined::run(sandbox, mounts,
                                                   "echo written > " + (cache() / "tool/new").string());
        if (!ran.finished || !tolvane::process::succeeded(ran.status))
            TOLVANE_NEEDS(false, "bubblewrap can't confine a program here: " + ran.err);
    }

    void clear(Task& task) {
        auto writer = engine->store().writer();
        ASSERT_TRUE(writer);
        auto cleared = engine->clear_implementation(task, **writer);
        ASSERT_TRUE(cleared) << cleared.error().text();
    }

    tolvane::testing::Confined world;
    tolvane::sandbox::Sandbox sandbox;
    tolvane::models::Project project;
};

fs::path numbered(const fs::path& folder, int n) {
    return folder.native() + "-" + std::to_string(n);
}

// Every folder of layers the worktree's sandboxes wrote through goes with the worktree, though overlayfs
// left in each a folder that even its owner may not enter; the board, running as an ordinary user whom
// permissions bind, opens such folders up before removing them. The user's cache is as it was.
TEST_F(DiscardingLayers, ClearingRemovesTheCacheLayersOfTheWorktree) {
    Task task = task_with_worktree();
    ASSERT_TRUE(task.worktree);
    const fs::path layers = tolvane::sandbox::layers_folder(task.worktree->path);
    {
        // While the first folder is held, as by a sandbox still running, the next one is written.
        auto held = tolvane::sandbox::take_layers(layers);
        ASSERT_TRUE(held);
        ASSERT_EQ(held->folder, layers);
        run_in(task);
    }
    run_in(task);
    for (const auto& folder : {layers, numbered(layers, 2)}) {
        SCOPED_TRACE(folder.string());
        ASSERT_TRUE(holds_a_shut_folder(folder));
    }

    ASSERT_TRUE(tolvane::testing::as_owner_only([&] { clear(task); }));
    std::error_code error;
    for (const auto& folder : {layers, numbered(layers, 2)})
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder, error))) << folder;
    EXPECT_TRUE(fs::is_directory(tolvane::sandbox::layers_root(), error));
    EXPECT_EQ(tolvane::testing::read_file(cache() / "tool/index"), "index\n");
    EXPECT_FALSE(fs::exists(cache() / "tool/new"));
}

// A link where one of the worktree's folders of layers, or the folder of all layers, would be is left as
// it is and nothing it points at is removed; the worktree's real folders beside it still go.
TEST_F(DiscardingLayers, ALinkWhereLayersWouldBeIsNotFollowed) {
    struct Case {
        const char* name;
        int linked;  // which numbered folder is a link; 0: the folder of all layers
        int real;    // a real folder of the worktree's beside the link, which goes; 0: none
    };
    const Case cases[] = {
        {"the first folder", 1, 2},
        {"a later folder", 3, 1},
        {"the folder of all layers", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Task task = task_with_worktree();
        ASSERT_TRUE(task.worktree);
        const fs::path layers = tolvane::sandbox::layers_folder(task.worktree->path);
        const fs::path root = tolvane::sandbox::layers_root();
        const fs::path outside = world.root() / ("outside-" + std::to_string(c.linked));
        fs::path linked = c.linked == 0 ? root : c.linked == 1 ? layers : numbered(layers, c.linked);
        fs::path kept = outside / "upper/keep.txt";
        fs::create_directories(root);
        if (c.linked == 0) {
            kept = outside / layers.filename() / "upper/keep.txt";
            fs::rename(root, outside);
        }
        tolvane::testing::write_file(kept, "keep\n");
        std::error_code error;
        fs::remove_all(linked, error);
        fs::create_directory_symlink(outside, linked);
        const fs::path real = c.real == 1 ? layers : numbered(layers, c.real);
        if (c.real != 0) tolvane::testing::write_file(real / "upper/written.txt", "written\n");

        clear(task);
        EXPECT_EQ(tolvane::testing::read_file(kept), "keep\n");
        EXPECT_TRUE(fs::is_symlink(linked));
        if (c.real != 0) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(real, error))) << real;
        }
        if (c.linked == 0) {
            fs::remove(linked);
            fs::rename(outside, root);
        }
    }
}

// A folder of layers that a sandbox still running in the worktree holds is left to it, and goes once that
// sandbox has ended; another worktree's layers, and folders that only share the name's start, stay.
TEST_F(DiscardingLayers, HeldLayersAndOtherWorktreesLayersAreLeft) {
    Task task = task_with_worktree();
    Task other = task_with_worktree();
    ASSERT_TRUE(task.worktree && other.worktree);
    run_in(other);
    const fs::path worktree = task.worktree->path;
    const fs::path layers = tolvane::sandbox::layers_folder(worktree);
    const fs::path others = tolvane::sandbox::layers_folder(other.worktree->path);
    const fs::path beyond = numbered(layers, tolvane::sandbox::KEPT_LAYER_FOLDERS + 1);
    const fs::path longer = layers.native() + "x";
    for (const auto& folder : {beyond, longer}) tolvane::testing::write_file(folder / "keep.txt", "keep\n");

    // Runs until its input closes, holding the first folder of layers the whole time.
    auto mounts = tolvane::sandbox::Mounts::writable_at(worktree);
    auto wrapped = tolvane::sandbox::bubblewrap::wrap_through(
        sandbox, mounts, "/bin/sh",
        {"-c", "echo written > " + (cache() / "tool/new").string() + " && echo started && read line"},
        std::nullopt);
    auto command = tolvane::process::Command::make(wrapped.program.string(), wrapped.arguments);
    for (const auto& [name, value] : wrapped.variables) command.set(name, value);
    command.held = std::move(wrapped.held);
    command.new_session = true;
    auto running = tolvane::process::Child::start(
        command,
        {tolvane::process::Stdio::Pipe, tolvane::process::Stdio::Pipe, tolvane::process::Stdio::Pipe});
    ASSERT_TRUE(running) << running.error().message();
    command.held.reset();
    char line[8] = {};
    ASSERT_EQ(::read(running->output().get(), line, sizeof line), 8) << "the confined program didn't start";
    ASSERT_EQ(std::string(line, 8), "started\n");

    clear(task);
    std::error_code error;
    EXPECT_TRUE(holds_a_shut_folder(layers)) << "the running sandbox's layers went";
    for (const auto& folder : {beyond, longer})
        EXPECT_EQ(tolvane::testing::read_file(folder / "keep.txt"), "keep\n") << folder;
    EXPECT_TRUE(holds_a_shut_folder(others));

    running->input().reset();
    auto status = running->wait();
    ASSERT_TRUE(status);
    EXPECT_TRUE(tolvane::sandbox::remove_layers(worktree));
    EXPECT_FALSE(fs::exists(fs::symlink_status(layers, error)));
    for (const auto& folder : {beyond, longer}) fs::remove_all(folder);
}

TEST_F(Discarding, AWorktreeOnAKeptBranchCountsFromWhereItLeftMain) {
    auto project = add_repo();
    Task task = new_task(project.id);
    std::string branch = "tolvane/" + task.id.short_form();
    std::string left_at = repo.rev("main");
    repo.git({"branch", branch});
    repo.write("more.txt", "later\n");
    repo.commit("Main moves on");

    auto info = engine->create_worktree(project, task);
    ASSERT_TRUE(info) << info.error().text();
    EXPECT_EQ(info->branch, branch);
    EXPECT_EQ(info->base_commit, left_at);
    EXPECT_FALSE(fs::exists(info->path / "more.txt"));
}

}  // namespace
