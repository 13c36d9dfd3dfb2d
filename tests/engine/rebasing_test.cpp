#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/items.hpp"
#include "engine/merge.hpp"
#include "engine/merge_fixture.hpp"
#include "support/child_process.hpp"
#include "telemetry.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::engine::merge::Rebased;
using tolvane::models::CheckResult;
using tolvane::models::Feedback;
using tolvane::models::ItemDone;
using tolvane::models::ItemId;
using tolvane::models::MergeRebase;
using tolvane::models::Plan;
using tolvane::models::PlanEntry;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::models::WorkItem;
using tolvane::testing::at;
using tolvane::testing::file_text;
using namespace std::chrono_literals;

class TaskRebase : public tolvane::testing::MergeTest {
  protected:
    // A building task with two plan steps and a feedback item, each finished with its own commit.
    Task built_with_items() {
        Task task = new_task(project.id, "Add a cart");
        if (!engine->move_task(project.id, task.id, TaskStage::Planning, at(1s)))
            throw std::runtime_error("plan");
        stored(task, [&](Task& t) {
            t.plan = Plan::with_entries("Carts", {PlanEntry::detailed_step("Add the table", ""),
                                                  PlanEntry::detailed_step("Show the cart", "")});
            t.plan->approved_at = at(2s);
        });
        auto built = engine->move_task(project.id, task.id, TaskStage::Building, at(3s));
        if (!built) throw std::runtime_error(built.error().text());
        stored(*built, [&](Task& t) {
            t.feedback.push_back(
                Feedback{.stage = TaskStage::Building,
                         .given_at = at(4s),
                         .items = {WorkItem{.title = "Round the prices", .description = ""}}});
        });
        for (const auto& [item, file] :
             {std::pair{ItemId::step(1), "table.txt"}, std::pair{ItemId::feedback_item(1), "prices.txt"},
              std::pair{ItemId::step(2), "cart.txt"}}) {
            repo.write(file, std::string(file) + "\n", built->worktree->path);
            auto finished = engine->finish_item(project.id, task.id, item, ItemDone{}, at(5s));
            if (!finished) throw std::runtime_error(finished.error().text());
        }
        return stored(
            task, [](Task& t) { t.check_results[tolvane::models::CheckId::make()] = CheckResult::Passed{}; });
    }

    // The commit on the task's branch whose subject is `subject`.
    std::string commit_titled(const Task& task, const std::string& subject) {
        return repo.trimmed({"log", "--format=%H", "--grep=^" + subject + "$", branch_head(task)});
    }
};

TEST_F(TaskRebase, ABranchThatHoldsMainsTipIsUpToDateAndKeepsItsCommits) {
    Task task = built_with_items();
    const std::string head = branch_head(task);
    auto rebased = engine->rebase_task(project.id, task.id, at(10s));
    ASSERT_TRUE(rebased) << rebased.error().text();
    EXPECT_EQ(*rebased, Rebased{Rebased::UpToDate{}});
    EXPECT_EQ(branch_head(task), head);
    Task after = load(task);
    EXPECT_EQ(after.plan->entries[0].step()->commit, task.plan->entries[0].step()->commit);
    EXPECT_EQ(after.check_results, task.check_results);
    EXPECT_EQ(after.worktree->base_commit, main_head());
    // Outside a merge the merge's rebase state is never written.
    EXPECT_FALSE(after.merge_rebase);
}

TEST_F(TaskRebase, AFinishedRebaseRelinksItemsEmptiesResultsAndRecountsChanges) {
    Task task = built_with_items();
    stored(task, [](Task& t) {
        t.conflict = tolvane::models::Conflict{.onto = "old", .files = {"x"}, .at = at()};
    });
    const std::string moved = commit_on_main("other.txt", "other\n");

    auto rebased = engine->rebase_task(project.id, task.id, at(10s));
    ASSERT_TRUE(rebased) << rebased.error().text();
    EXPECT_EQ(*rebased, Rebased{Rebased::Onto{moved}});
    Task after = load(task);
    EXPECT_EQ(after.plan->entries[0].step()->commit, commit_titled(task, "Add the table"));
    EXPECT_EQ(after.plan->entries[1].step()->commit, commit_titled(task, "Show the cart"));
    EXPECT_EQ(after.feedback[0].items[0].commit, commit_titled(task, "Round the prices"));
    EXPECT_NE(after.plan->entries[0].step()->commit, task.plan->entries[0].step()->commit);
    EXPECT_EQ(repo.trimmed({"rev-parse", branch_head(task) + "~3"}), moved);
    EXPECT_EQ(after.worktree->base_commit, moved);
    EXPECT_EQ(after.worktree->changed, (std::pair<std::uint64_t, std::uint64_t>{3, 0}));
    EXPECT_TRUE(after.check_results.empty());
    EXPECT_FALSE(after.conflict);
    EXPECT_EQ(after.updated_at, at(10s));
}

TEST_F(TaskRebase, DuringAMergeTheFirstRebaseDecidesAndALaterMoveReplacesIt) {
    Task task = building();
    commit_in(task, "cart.txt", "cart\n");
    task = stored(task, [](Task& t) { t.stage = TaskStage::Merging; });

    auto rebase_loaded = [&] {
        Task loaded = load(task);
        auto rebased = engine->rebase("main", loaded, at(10s));
        if (!rebased) throw std::runtime_error(rebased.error().text());
        return loaded.merge_rebase;
    };
    EXPECT_EQ(rebase_loaded(), MergeRebase{MergeRebase::UpToDate{}});

    stored(task, [](Task& t) { t.merge_rebase = MergeRebase{MergeRebase::Onto{"earlier"}}; });
    EXPECT_EQ(rebase_loaded(), MergeRebase{MergeRebase::Onto{"earlier"}}) << "an up-to-date rebase keeps it";

    const std::string moved = commit_on_main("other.txt", "other\n");
    stored(task, [](Task& t) { t.merge_rebase = MergeRebase{MergeRebase::UpToDate{}}; });
    EXPECT_EQ(rebase_loaded(), MergeRebase{MergeRebase::Onto{moved}});
}

TEST_F(TaskRebase, AnUntrackedFileStopsTheRebaseButNotTheCatchUp) {
    Task task = building();
    commit_in(task, "cart.txt", "cart\n");
    commit_on_main("other.txt", "other\n");
    repo.write("notes.txt", "mine\n", worktree(task));
    const std::string head = branch_head(task);

    auto rebased = engine->rebase_task(project.id, task.id, at(10s));
    ASSERT_FALSE(rebased);
    EXPECT_EQ(rebased.error().text(),
              fmt::format("task {}'s worktree has uncommitted changes", task.id.short_form()));

    auto caught_up = engine->catch_up_with_main(project.id, task.id, at(10s));
    ASSERT_TRUE(caught_up) << caught_up.error().text();
    EXPECT_EQ(branch_head(task), head);
    EXPECT_EQ(load(task), task);
    EXPECT_EQ(file_text(worktree(task) / "notes.txt"), "mine\n");
}

TEST_F(TaskRebase, WithoutAWorktreeEveryRebaseIsRefused) {
    Task task = new_task(project.id);
    const std::string text =
        fmt::format("task {} has no worktree; it gets one when it starts building", task.id.short_form());
    EXPECT_EQ(engine->rebase_task(project.id, task.id, at()).error().text(), text);
    EXPECT_EQ(engine->continue_rebase(project.id, task.id, at()).error().text(), text);
    EXPECT_EQ(engine->abort_rebase(project.id, task.id).error().text(), text);
    EXPECT_EQ(engine->catch_up_with_main(project.id, task.id, at()).error().text(), text);
}

class RebaseConflicts : public TaskRebase {
  protected:
    // A task whose two commits each conflict with main: a.txt first, then b.txt.
    Task conflicting() {
        commit_on_main("a.txt", "a\n");
        commit_on_main("b.txt", "b\n");
        Task task = building();
        commit_in(task, "a.txt", "task a\n", "Change a");
        commit_in(task, "b.txt", "task b\n", "Change b");
        repo.write("a.txt", "main a\n");
        repo.write("b.txt", "main b\n");
        onto = repo.commit("Main changes both");
        return task;
    }
    std::string onto;
};

TEST_F(RebaseConflicts, ARebaseStopsForTheAgentAndIsCarriedOnOnceResolved) {
    Task task = conflicting();
    auto stopped = engine->rebase_task(project.id, task.id, at(10s));
    ASSERT_TRUE(stopped) << stopped.error().text();
    EXPECT_EQ(*stopped, (Rebased{Rebased::Stopped{onto, {"a.txt"}}}));
    EXPECT_TRUE(rebasing(task));
    Task recorded = load(task);
    ASSERT_TRUE(recorded.conflict);
    EXPECT_EQ(*recorded.conflict,
              (tolvane::models::Conflict{.onto = onto, .files = {"a.txt"}, .at = at(10s)}));

    // Markers still in the file: nothing moves.
    auto marked = engine->continue_rebase(project.id, task.id, at(11s));
    ASSERT_TRUE(marked) << marked.error().text();
    EXPECT_EQ(*marked, (Rebased{Rebased::Stopped{onto, {"a.txt"}}}));
    EXPECT_EQ(load(task), recorded);

    repo.write("a.txt", "both a\n", worktree(task));
    auto next = engine->continue_rebase(project.id, task.id, at(12s));
    ASSERT_TRUE(next) << next.error().text();
    EXPECT_EQ(*next, (Rebased{Rebased::Stopped{onto, {"b.txt"}}}));
    EXPECT_EQ(load(task).conflict->files, std::vector<std::string>{"b.txt"});
    EXPECT_EQ(load(task).conflict->at, at(12s));

    repo.write("b.txt", "both b\n", worktree(task));
    auto finished = engine->continue_rebase(project.id, task.id, at(13s));
    ASSERT_TRUE(finished) << finished.error().text();
    EXPECT_EQ(*finished, Rebased{Rebased::Onto{onto}});
    EXPECT_FALSE(rebasing(task));
    Task after = load(task);
    EXPECT_FALSE(after.conflict);
    EXPECT_EQ(after.worktree->base_commit, onto);
    EXPECT_EQ(repo.trimmed({"rev-parse", branch_head(task) + "~2"}), onto);
    EXPECT_EQ(file_text(worktree(task) / "b.txt"), "both b\n");
}

TEST_F(RebaseConflicts, ContinuingNeedsARecordedConflictAndARebaseInProgress) {
    Task task = conflicting();
    const std::string text =
        fmt::format("task {} has no conflicted rebase in progress", task.id.short_form());
    auto unrecorded = engine->continue_rebase(project.id, task.id, at());
    ASSERT_FALSE(unrecorded);
    EXPECT_EQ(unrecorded.error().text(), text);

    stored(task, [&](Task& t) {
        t.conflict = tolvane::models::Conflict{.onto = onto, .files = {"a.txt"}, .at = at()};
    });
    auto not_rebasing = engine->continue_rebase(project.id, task.id, at());
    ASSERT_FALSE(not_rebasing);
    EXPECT_EQ(not_rebasing.error().text(), text);
}

TEST_F(RebaseConflicts, CatchingUpGivesUpARebaseThatWouldConflictAndRecordsNothing) {
    Task task = conflicting();
    const std::string head = branch_head(task);
    auto caught_up = engine->catch_up_with_main(project.id, task.id, at(10s));
    ASSERT_TRUE(caught_up) << caught_up.error().text();
    EXPECT_FALSE(rebasing(task));
    EXPECT_EQ(branch_head(task), head);
    EXPECT_EQ(file_text(worktree(task) / "a.txt"), "task a\n");
    EXPECT_EQ(load(task), task);
}

TEST_F(RebaseConflicts, AbortingGivesUpTheRebaseAndItsLeftoversButKeepsTheRecord) {
    Task task = conflicting();
    ASSERT_TRUE(engine->rebase_task(project.id, task.id, at(10s)));
    repo.write("scratch.txt", "from the agent\n", worktree(task));
    const Task recorded = load(task);

    ASSERT_TRUE(engine->abort_rebase(project.id, task.id));
    EXPECT_FALSE(rebasing(task));
    EXPECT_FALSE(fs::exists(worktree(task) / "scratch.txt"));
    EXPECT_EQ(file_text(worktree(task) / "a.txt"), "task a\n");
    EXPECT_EQ(load(task), recorded);

    // With no rebase in progress an untracked file is the user's, and stays.
    repo.write("scratch.txt", "mine\n", worktree(task));
    ASSERT_TRUE(engine->abort_rebase(project.id, task.id));
    EXPECT_EQ(file_text(worktree(task) / "scratch.txt"), "mine\n");
}

TEST_F(TaskRebase, CatchingUpMovesACleanBranchAndRunsTheSetupAgainNextTime) {
    Task task = building();
    commit_in(task, "cart.txt", "cart\n");
    stored(task, [](Task& t) { t.setup = tolvane::models::SetupState{tolvane::models::SetupState::Done{}}; });
    const std::string moved = commit_on_main("other.txt", "other\n");

    auto caught_up = engine->catch_up_with_main(project.id, task.id, at(10s));
    ASSERT_TRUE(caught_up) << caught_up.error().text();
    Task after = load(task);
    EXPECT_FALSE(after.setup);
    EXPECT_EQ(after.worktree->base_commit, moved);
    EXPECT_EQ(repo.trimmed({"rev-parse", branch_head(task) + "~1"}), moved);

    // Up to date: the base is refreshed and the setup stays done.
    stored(task, [](Task& t) { t.setup = tolvane::models::SetupState{tolvane::models::SetupState::Done{}}; });
    ASSERT_TRUE(engine->catch_up_with_main(project.id, task.id, at(11s)));
    EXPECT_TRUE(load(task).setup);
}

TEST_F(TaskRebase, CatchingUpIsLogged) {
    Task dirty = building("Dirty");
    repo.write("notes.txt", "mine\n", worktree(dirty));
    Task clean = building("Clean");
    commit_in(clean, "cart.txt", "cart\n");
    commit_on_main("other.txt", "other\n");
    fs::path data = temp.path() / "log-data";
    fs::create_directories(data);
    int status = tolvane::testing::in_child([&] {
        if (tolvane::telemetry::init("test", data)) return 1;
        if (!engine->catch_up_with_main(project.id, dirty.id, at())) return 2;
        if (!engine->catch_up_with_main(project.id, clean.id, at())) return 3;
        if (!engine->rebase_task(project.id, clean.id, at())) return 4;
        return 0;
    });
    ASSERT_TRUE(tolvane::testing::exited_with(status, 0)) << status;
    std::string log;
    for (const auto& entry : fs::directory_iterator(data / "logs")) log += file_text(entry.path());
    for (const std::string& part : {
             "not rebased: uncommitted changes task=" + dirty.id.short_form(),
             "rebased onto main before the run task=" + clean.id.short_form(),
             "rebase{project=" + project.id.short_form() + " task=" + clean.id.short_form() + "}",
             std::string("ended return=UpToDate"),
         }) {
        EXPECT_NE(log.find(part), std::string::npos) << part << "\n" << log;
    }
}

}  // namespace
