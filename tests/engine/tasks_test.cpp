/*
 * Takes tasks through the engine's stages against a real git repository, checking both the stored
 * record and what happened to branches and worktrees. Entering Building makes a worktree on the
 * task's own branch; going back to Planning throws both away, while cancelling removes the
 * worktree but keeps the branch with the work on it. The fixture's helpers follow the order the
 * engine insists on: a new task moves to Planning, gets an approved plan, and only then can start
 * building. Refusals are checked by their text or kind, and often by an unchanged record as well.
 */
#include <gtest/gtest.h>

#include "engine/fixture.hpp"
#include "models/plan.hpp"

namespace {

namespace fs = std::filesystem;
using tolvane::engine::EngineError;
using tolvane::engine::Result;
using tolvane::models::AppliedSetting;
using tolvane::models::Plan;
using tolvane::models::PlanEntry;
using tolvane::models::Priority;
using tolvane::models::SettingChange;
using tolvane::models::Task;
using tolvane::models::TaskId;
using tolvane::models::TaskStage;
using tolvane::testing::at;
using namespace std::chrono_literals;

class Tasks : public tolvane::testing::EngineTest {
  protected:
    // add_repo comes from the base class, which is constructed first, so every test starts with
    // one project already registered.
    Tasks() : project(add_repo()) {}

    // A task in Planning with a plan of two steps, approved unless asked otherwise.
    Task planned(bool approved = true) {
        Task task = new_task(project.id);
        auto moved = engine->move_task(project.id, task.id, TaskStage::Planning, at(1s));
        if (!moved) throw std::runtime_error(moved.error().text());
        // The plan is written straight into the stored task, so no planning job has to run. It has
        // three entries but only two steps, because the heading isn't counted as one.
        return stored(task, [&](Task& t) {
            t.plan = Plan::with_entries(
                "Carts", {PlanEntry::detailed_step("Add the table", ""), PlanEntry::heading("Screens"),
                          PlanEntry::detailed_step("Show the cart", "")});
            if (approved) t.plan->approved_at = at(2s);
        });
    }

    Task building() {
        Task task = planned();
        auto moved = engine->move_task(project.id, task.id, TaskStage::Building, at(3s));
        if (!moved) throw std::runtime_error(moved.error().text());
        // Returns the engine's result and not the local copy, which was made before the worktree
        // existed.
        return *moved;
    }

    // With --list, git prints nothing for a branch that doesn't exist and still succeeds, so empty
    // output is the answer.
    bool branch_exists(const std::string& branch) {
        return !repo.trimmed({"branch", "--list", branch}).empty();
    }

    tolvane::models::Project project;
};

TEST_F(Tasks, CreatingTrimsTheTitleAndKeepsEachDependencyOnce) {
    Task first = new_task(project.id, "First");
    // Only the title is trimmed; the description keeps its outer spaces.
    auto task = engine->create_task(project.id,
                                    {.title = "  Add a cart \n",
                                     .description = " as written ",
                                     .dependencies = {first.id, first.id},
                                     .priority = Priority::High},
                                    at(5s));
    ASSERT_TRUE(task) << task.error().text();
    EXPECT_EQ(task->title, "Add a cart");
    EXPECT_EQ(task->description, " as written ");
    EXPECT_EQ(task->dependencies, std::vector<TaskId>{first.id});
    EXPECT_EQ(task->priority, Priority::High);
    EXPECT_EQ(task->stage, TaskStage::Backlog);
    EXPECT_EQ(task->created_at, at(5s));
    EXPECT_EQ(task->updated_at, at(5s));
    EXPECT_EQ(load(*task), *task);
}

TEST_F(Tasks, CreatingReportsAForeignDependencyBeforeABlankTitle) {
    // The dependency is a real task, but in another project. This shows that an id must belong to
    // the same project, and not merely exist.
    tolvane::testing::GitRepo second("second");
    second.commit("x");
    auto other = engine->add_project(second.root(), std::nullopt, std::nullopt, at());
    ASSERT_TRUE(other) << other.error().text();
    Task foreign = new_task(other->id);

    auto both = engine->create_task(project.id, {.title = "   ", .dependencies = {foreign.id}}, at());
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().text(),
              "dependency " + foreign.id.short_form() + " is not a task in this project");
    auto blank = engine->create_task(project.id, {.title = " \t "}, at());
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().text(), "the title can't be blank");
    // Neither refusal may leave a task behind. The foreign task is in the other project's list.
    EXPECT_TRUE(engine->store().list_tasks(project.id)->empty());
}

TEST_F(Tasks, EditingGoesThroughTheTaskModel) {
    Task task = new_task(project.id);
    auto edited = engine->edit_task(project.id, task.id, {.title = " Carts "}, at(9s));
    ASSERT_TRUE(edited) << edited.error().text();
    EXPECT_EQ(edited->title, "Carts");
    EXPECT_EQ(edited->updated_at, at(9s));
    EXPECT_EQ(load(task), *edited);

    // With no field given the edit is refused, so updated_at can't move without a change.
    auto nothing = engine->edit_task(project.id, task.id, {}, at(10s));
    ASSERT_FALSE(nothing);
    EXPECT_EQ(nothing.error().text(), "nothing to change; give a new title, description or priority");
}

TEST_F(Tasks, RefusedMovesWriteNothing) {
    Task task = new_task(project.id);
    // Both file texts are taken before the refused moves and compared after them, so even a
    // changed timestamp would show.
    std::string before = task_file(task);
    auto done = engine->move_task(project.id, task.id, TaskStage::Done, at(5s));
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind, EngineError::Kind::Transition);
    EXPECT_EQ(done.error().text(), "cannot move a task from Backlog to Done");

    Task unapproved = planned(false);
    std::string planned_before = task_file(unapproved);
    auto build = engine->move_task(project.id, unapproved.id, TaskStage::Building, at(5s));
    ASSERT_FALSE(build);
    EXPECT_EQ(build.error().text(), "the plan must be approved before building");
    EXPECT_EQ(task_file(task), before);
    EXPECT_EQ(task_file(unapproved), planned_before);

    // An unknown id fails at the lookup, before any stage rule is applied, so the kind is Store
    // and not Transition.
    auto missing = engine->move_task(project.id, TaskId::make(), TaskStage::Planning, at());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, EngineError::Kind::Store);
}

TEST_F(Tasks, StartingToBuildMakesAWorktreeOnTheTasksBranch) {
    Task task = building();
    ASSERT_TRUE(task.worktree);
    EXPECT_EQ(task.stage, TaskStage::Building);
    EXPECT_EQ(task.worktree->path, engine->worktree_path(project.id, task.id));
    EXPECT_EQ(task.worktree->branch, "tolvane/" + task.id.short_form());
    // The base is the commit main points at when the build starts.
    EXPECT_EQ(task.worktree->base_commit, repo.rev("main"));
    EXPECT_TRUE(fs::exists(task.worktree->path / "README.md"));
    EXPECT_EQ(load(task), task);
}

TEST_F(Tasks, MovingBackToPlanningThrowsTheWorktreeAndBranchAwayAndTheNextBuildStartsAfresh) {
    Task task = building();
    fs::path path = task.worktree->path;
    // This is committed on the task's branch so that a leftover branch would give itself away: a
    // second build reusing it would contain cart.txt.
    repo.write("cart.txt", "draft\n", path);
    repo.commit("Step one", path);

    auto back = engine->move_task(project.id, task.id, TaskStage::Planning, at(10s));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_FALSE(back->worktree);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(branch_exists(task.worktree->branch));

    // The plan lost its approval on the way back; approve it again and build once more.
    stored(*back, [](Task& t) { t.plan->approved_at = at(11s); });
    auto again = engine->move_task(project.id, task.id, TaskStage::Building, at(12s));
    ASSERT_TRUE(again) << again.error().text();
    ASSERT_TRUE(again->worktree);
    EXPECT_TRUE(fs::exists(again->worktree->path / "README.md"));
    // The file's absence shows that the new branch starts from main and doesn't carry on from the
    // discarded work.
    EXPECT_FALSE(fs::exists(again->worktree->path / "cart.txt"));
}

TEST_F(Tasks, CancellingABuildCommitsTheWorkOnTheBranchAndRemovesTheWorktree) {
    Task task = building();
    fs::path path = task.worktree->path;
    // Left uncommitted on purpose. Removing the worktree would lose this text if cancelling didn't
    // commit it first.
    repo.write("cart.txt", "half done\n", path);

    auto cancelled = engine->move_task(project.id, task.id, TaskStage::Cancelled, at(20s));
    ASSERT_TRUE(cancelled) << cancelled.error().text();
    EXPECT_EQ(cancelled->stage, TaskStage::Cancelled);
    EXPECT_FALSE(cancelled->worktree);
    EXPECT_FALSE(cancelled->setup);
    EXPECT_FALSE(fs::exists(path));
    std::string branch = "tolvane/" + task.id.short_form();
    EXPECT_EQ(
        repo.git({"log", "-1", "--format=%B", branch}),
        "Work in progress on cancelled task\n\nTolvane task " + task.id.short_form() + ": Add a cart\n\n");
    // The file is read through the branch, since its worktree is gone by now.
    EXPECT_EQ(repo.git({"show", branch + ":cart.txt"}), "half done\n");
}

TEST_F(Tasks, CancellingACleanBuildMakesNoCommit) {
    Task task = building();
    std::string branch = task.worktree->branch;
    auto cancelled = engine->move_task(project.id, task.id, TaskStage::Cancelled, at(20s));
    ASSERT_TRUE(cancelled) << cancelled.error().text();
    // The branch is still there, as rev resolves it, and it points at the same commit as main, so
    // no empty commit was added.
    EXPECT_EQ(repo.rev(branch), repo.rev("main"));
}

TEST_F(Tasks, CancellingABuildWhoseWorktreeWasDeletedByHandStillCancels) {
    Task task = building();
    // Git keeps its own entry for a worktree after the directory is deleted. Cancelling has to
    // cope with the missing directory and clear that entry too, which is why the listing is
    // searched below.
    fs::remove_all(task.worktree->path);
    auto cancelled = engine->move_task(project.id, task.id, TaskStage::Cancelled, at(20s));
    ASSERT_TRUE(cancelled) << cancelled.error().text();
    EXPECT_FALSE(cancelled->worktree);
    EXPECT_EQ(repo.trimmed({"worktree", "list", "--porcelain"}).find(task.id.stored()), std::string::npos);
}

TEST_F(Tasks, CancellingFromTheBacklogClearsTheOverlayAndHeldSecrets) {
    Task task = new_task(project.id);
    stored(task, [](Task& t) {
        t.overlay.push_back(AppliedSetting{.change = {SettingChange::Variable{"MODE", "test"}}, .at = at()});
    });
    {
        tolvane::models::Secrets held{{{"TOKEN", "s3cret"}}};
        // The inner block destroys the writer before the engine is asked to move the task, so it
        // isn't held during that call.
        auto writer = engine->store().writer();
        ASSERT_TRUE((*writer)->save_held_secrets(project.id, task.id, held));
    }
    auto cancelled = engine->move_task(project.id, task.id, TaskStage::Cancelled, at(4s));
    ASSERT_TRUE(cancelled) << cancelled.error().text();
    EXPECT_TRUE(cancelled->overlay.empty());
    EXPECT_TRUE(engine->store().load_held_secrets(project.id, task.id)->empty());
    // One commit across all refs is just the one the repository started with: cancelling from
    // Backlog has no work to commit.
    EXPECT_EQ(repo.trimmed({"rev-list", "--count", "--all"}), "1");
}

TEST_F(Tasks, ApproveAndBuildApprovesAndMovesOrDoesNeither) {
    Task dependency = new_task(project.id, "First");
    Task blocked = planned(false);
    stored(blocked, [&](Task& t) { t.dependencies = {dependency.id}; });
    auto refused = engine->approve_and_build(project.id, blocked.id, at(30s));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "blocked by unfinished dependencies: " + dependency.id.short_form());
    // Approving and moving stand or fall together: the blocked move must not leave an approval
    // behind, or the plan would look approved without the user's request having succeeded.
    EXPECT_FALSE(load(blocked).plan->approved_at);

    Task free = planned(false);
    auto built = engine->approve_and_build(project.id, free.id, at(31s));
    ASSERT_TRUE(built) << built.error().text();
    EXPECT_EQ(built->stage, TaskStage::Building);
    EXPECT_EQ(built->plan->approved_at, at(31s));
    EXPECT_TRUE(built->worktree);

    // The task is already building with its plan approved, so the second call fails on the plan
    // and not on a dependency.
    auto again = engine->approve_and_build(project.id, free.id, at(32s));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, EngineError::Kind::Plan);
}

TEST_F(Tasks, ChangesOfTheWorktreeOrOfOneStep) {
    Task task = new_task(project.id);
    // A Backlog task has no worktree to compare, and the refusal says when it will get one.
    auto none = engine->task_changes(project.id, task.id, std::nullopt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(),
              "task " + task.id.short_form() + " has no worktree; it gets one when it starts building");

    task = building();
    fs::path path = task.worktree->path;
    repo.write("cart.txt", "one\n", path);
    std::string commit = repo.commit("Step 1", path);
    repo.write("notes.txt", "untracked\n", path);
    // Links the commit to the first step by hand. The step's changes are found through this
    // commit.
    stored(task, [&](Task& t) { t.plan->entries[0].step()->commit = commit; });

    // Without a step number the result covers the whole worktree, both the committed cart.txt and
    // the untracked notes.txt. Step 1 alone shows only what its commit holds.
    auto all = engine->task_changes(project.id, task.id, std::nullopt);
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_NE(all->find("cart.txt"), std::string::npos);
    EXPECT_NE(all->find("notes.txt"), std::string::npos);

    auto first = engine->task_changes(project.id, task.id, 1);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_NE(first->find("+one"), std::string::npos);
    EXPECT_EQ(first->find("notes.txt"), std::string::npos);

    // Steps count from 1 and leave headings out, so 3 is out of range although the plan has three
    // entries. Step 2 exists but has no commit recorded, which gives a different refusal from a
    // missing step.
    struct Case {
        std::uint64_t step;
        std::string text;
    } cases[] = {
        {0, "there is no step 0; the plan has 2 steps"},
        {3, "there is no step 3; the plan has 2 steps"},
        {2, "step 2 of task " + task.id.short_form() + " had no changes to commit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        auto got = engine->task_changes(project.id, task.id, c.step);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().text(), c.text);
    }
}

}  // namespace
