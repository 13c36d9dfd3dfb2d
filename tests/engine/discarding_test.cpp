#include <gtest/gtest.h>

#include "engine/fixture.hpp"
#include "models/plan.hpp"
#include "process/process.hpp"
#include "sandbox/confined.hpp"
#include "sandbox/seatbelt.hpp"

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
