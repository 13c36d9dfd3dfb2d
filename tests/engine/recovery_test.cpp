#include "engine/recovery.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/jobs_fixture.hpp"

namespace tolvane::testing {
namespace {

namespace fs = std::filesystem;
using engine::recovery::ran_out;
using models::CheckKind;
using models::JobKind;
using models::TaskStage;

TEST(RanOut, EachKindOfCheckHasItsLimit) {
    models::Project plain;
    models::Project with_timeout;
    with_timeout.check_timeout = models::Duration::from_secs(60);
    const CheckKind own{models::CommandCheck{.command = "make", .timeout = models::Duration::from_secs(120)}};
    const CheckKind command{models::CommandCheck{.command = "make"}};
    const CheckKind review{models::ReviewCheck{}};
    const CheckKind file{models::FileCheck{.pattern = "README.md"}};
    const CheckKind huge{models::CommandCheck{.command = "make", .timeout = models::Duration{~0ull, 0}}};
    struct Case {
        const char* name;
        const models::Project* project;
        const CheckKind* kind;
        std::chrono::seconds running;
        bool out;
    };
    const Case cases[] = {
        {"own time-out, 419 s", &plain, &own, 419s, false},
        {"own time-out, 420 s", &plain, &own, 420s, true},
        {"the project's time-out", &with_timeout, &command, 359s, false},
        {"the project's time-out reached", &with_timeout, &command, 360s, true},
        {"no time-out, 899 s", &plain, &command, 899s, false},
        {"no time-out, 900 s", &plain, &command, 900s, true},
        {"review, 59 min", &plain, &review, 59min, false},
        {"review, 60 min", &plain, &review, 60min, true},
        {"file check, 60 min", &plain, &file, 60min, true},
        {"no longer defined, 3599 s", &plain, nullptr, 3599s, false},
        {"no longer defined, 3600 s", &plain, nullptr, 3600s, true},
        {"a time-out too large to add to", &plain, &huge, 100 * 24h, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ran_out(*c.project, c.kind, at(), at(c.running)), c.out);
    }
}

TEST(RecoverySummary, NamesEachRepairInOrder) {
    engine::recovery::Recovery nothing;
    EXPECT_FALSE(nothing.summary());

    engine::recovery::Recovery some;
    some.orphans_removed = {"/a", "/b"};
    some.interrupted_checks = {{models::TaskId::make(), "tests"}};
    EXPECT_EQ(some.summary(),
              "1 check left running marked as interrupted; 2 orphaned worktrees removed (their "
              "work is on their branches)");

    engine::recovery::Recovery one;
    one.worktrees_made_again = {models::TaskId::make()};
    one.problems = {"it broke"};
    EXPECT_EQ(one.summary(), "1 missing worktree made again; it broke");
}

using RecoveryTest = JobsTest;

TEST_F(RecoveryTest, ChecksLeftRunningPastTheirLimitAreInterrupted) {
    auto check = models::CheckDefinition::make("tests", CheckKind{models::CommandCheck{.command = "make"}});
    models::Task task = task_for(JobKind::Build);
    task.checks = {check};
    const models::CheckId gone = models::CheckId::make();
    task.check_results[check.id] = models::CheckResult::Running{at()};
    task.check_results[gone] = models::CheckResult::Running{at(10min)};
    put(task);

    auto recovered = engine->recover(at(15min));
    ASSERT_TRUE(recovered) << recovered.error().text();
    ASSERT_EQ(recovered->interrupted_checks.size(), 1u);
    EXPECT_EQ(recovered->interrupted_checks[0], std::make_pair(task.id, std::string("tests")));
    models::Task after = load(task);
    EXPECT_EQ(after.check_results.at(check.id), engine::recovery::interrupted());
    EXPECT_EQ(after.check_results.at(gone), models::CheckResult(models::CheckResult::Running{at(10min)}));
    EXPECT_EQ(after.updated_at, at(15min));

    recovered = engine->recover(at(70min));
    ASSERT_TRUE(recovered);
    ASSERT_EQ(recovered->interrupted_checks.size(), 1u);
    EXPECT_EQ(recovered->interrupted_checks[0].second, gone.stored());
}

TEST_F(RecoveryTest, AMissingWorktreeOfABuildingTaskIsMadeAgain) {
    models::Task building = task_for(JobKind::Build, "Building");
    auto info = engine->create_worktree(project, building);
    ASSERT_TRUE(info) << info.error().text();
    building.worktree = *info;
    building.setup = models::SetupState{};
    put(building);
    fs::remove_all(info->path);

    models::Task backlog = task_for(JobKind::Triage, "Backlog");
    backlog.worktree =
        models::WorktreeInfo{.path = engine->worktree_path(project.id, backlog.id), .branch = "x"};
    put(backlog);

    auto recovered = engine->recover(at(1min));
    ASSERT_TRUE(recovered) << recovered.error().text();
    EXPECT_EQ(recovered->worktrees_made_again, std::vector<models::TaskId>{building.id});
    EXPECT_EQ(recovered->summary(), "1 missing worktree made again");
    EXPECT_TRUE(fs::exists(info->path / "README.md"));
    EXPECT_FALSE(load(building).setup);
    EXPECT_EQ(load(backlog), backlog);
    EXPECT_FALSE(fs::exists(backlog.worktree->path));
}

TEST_F(RecoveryTest, AWorktreeNoTaskOwnsIsCommittedAndRemoved) {
    models::Task task = task_for(JobKind::Build);
    auto info = engine->create_worktree(project, task);
    ASSERT_TRUE(info) << info.error().text();
    repo.write("left.txt", "left\n", info->path);
    fs::create_directories(engine->project_worktrees(project.id) / "not-a-worktree");

    auto recovered = engine->recover(at(1min));
    ASSERT_TRUE(recovered) << recovered.error().text();
    EXPECT_EQ(recovered->orphans_removed, std::vector<fs::path>{info->path});
    EXPECT_FALSE(fs::exists(info->path));
    EXPECT_TRUE(fs::exists(engine->project_worktrees(project.id) / "not-a-worktree"));
    EXPECT_EQ(repo.trimmed({"log", "-1", "--format=%B", info->branch}),
              "Work left in a worktree no task owned\n\nTolvane recovered it after an unclean stop.");
    EXPECT_EQ(repo.trimmed({"show", info->branch + ":left.txt"}), "left");
}

// A Building task whose file can't be read (damaged, or written by a newer version) still owns its
// worktree: recovery leaves it, with the files git ignores, and mending the file gives the task back as
// it was.
TEST_F(RecoveryTest, TheWorktreeOfATaskWhoseFileCantBeReadIsNoOrphan) {
    models::Task building = task_for(JobKind::Build, "Building");
    auto info = engine->create_worktree(project, building);
    ASSERT_TRUE(info) << info.error().text();
    building.worktree = *info;
    put(building);
    repo.write(".gitignore", "local.env\n", info->path);
    repo.write("local.env", "TOKEN=1\n", info->path);
    repo.write("work.txt", "half done\n", info->path);
    const fs::path file = files->task_file(project.id, building.id);
    const std::string good = file_text(file);
    std::ofstream(file, std::ios::trunc) << "{\"id\": ";

    auto recovered = engine->recover(at(1min));
    ASSERT_TRUE(recovered) << recovered.error().text();
    EXPECT_TRUE(recovered->orphans_removed.empty()) << recovered->summary().value_or("");
    EXPECT_TRUE(recovered->problems.empty()) << recovered->summary().value_or("");
    EXPECT_EQ(file_text(info->path / "local.env"), "TOKEN=1\n");
    EXPECT_EQ(file_text(info->path / "work.txt"), "half done\n");
    EXPECT_EQ(repo.trimmed({"log", "-1", "--format=%s", info->branch}), "First");

    std::ofstream(file, std::ios::trunc) << good;
    auto again = engine->recover(at(2min));
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_FALSE(again->summary());
    EXPECT_EQ(load(building), building);
    EXPECT_EQ(repo.trimmed({"status", "--porcelain"}, info->path), "?? .gitignore\n?? work.txt");
}

// A data directory spelled another way at the next start (through a link, with a trailing slash) must
// orphan no live worktree, and a folder there that is not a linked worktree of the project's repository
// (a repository of its own, say) is left alone.
TEST_F(RecoveryTest, LiveWorktreesAndForeignFoldersSurviveAnotherSpellingOfTheDataDirectory) {
    models::Task task = task_for(JobKind::Build);
    auto info = engine->create_worktree(project, task);
    ASSERT_TRUE(info) << info.error().text();
    task.worktree = *info;
    put(task);
    repo.write("work.txt", "in progress\n", info->path);
    const fs::path foreign = engine->project_worktrees(project.id) / "cloned-by-hand";
    repo.git({"init", "--quiet", foreign.string()});
    std::ofstream(foreign / "keep.txt") << "keep";

    fs::create_directory_symlink(temp.path() / "data", temp.path() / "data-link");
    for (fs::path spelling : {temp.path() / "data-link", fs::path(temp.path().string() + "/data/")}) {
        SCOPED_TRACE(spelling.string());
        auto opened = persistence::file_store::FileStore::open(spelling);
        ASSERT_TRUE(opened);
        engine::EngineConfig config = engine::EngineConfig::in_data_dir(spelling);
        config.git_env = engine_git_env(fs::canonical(temp.path()));
        engine::Engine again(std::make_unique<persistence::file_store::FileStore>(std::move(*opened)),
                             config);
        auto recovered = again.recover(at(1min));
        ASSERT_TRUE(recovered) << recovered.error().text();
        EXPECT_TRUE(recovered->orphans_removed.empty());
        EXPECT_EQ(file_text(info->path / "work.txt"), "in progress\n");
        EXPECT_EQ(repo.trimmed({"status", "--porcelain"}, info->path), "?? work.txt");
        EXPECT_EQ(file_text(foreign / "keep.txt"), "keep");
    }
}

TEST_F(RecoveryTest, NothingToRepairSaysNothing) {
    task_for(JobKind::Build);
    auto recovered = engine->recover(at(1min));
    ASSERT_TRUE(recovered);
    EXPECT_FALSE(recovered->summary());
}

}  // namespace
}  // namespace tolvane::testing
