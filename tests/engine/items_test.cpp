/*
 * Takes plan steps and feedback items of a building task through finish_item, using real git
 * worktrees. A finish may commit the worktree's changes, then marks the item and saves the task;
 * the tests compare the commit, the task file and the returned task, and check that a refusal
 * leaves the history and the item alone. Others cover the commit's title and the line that ties a
 * commit to its item, which item_of reads back from the message. The last ones dismiss and restore
 * review findings and look a task up in a list.
 */
#include "engine/items.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "engine/fixture.hpp"
#include "models/plan.hpp"

namespace {

using tolvane::engine::EngineError;
using tolvane::engine::item_commit_title;
using tolvane::engine::item_of;
using tolvane::engine::item_trailer;
using tolvane::engine::Result;
using tolvane::models::CheckDefinition;
using tolvane::models::CheckKind;
using tolvane::models::CheckResult;
using tolvane::models::Feedback;
using tolvane::models::Finding;
using tolvane::models::FindingRef;
using tolvane::models::ItemDone;
using tolvane::models::ItemId;
using tolvane::models::ItemSkipped;
using tolvane::models::ItemStatus;
using tolvane::models::Plan;
using tolvane::models::PlanEntry;
using tolvane::models::Task;
using tolvane::models::TaskStage;
using tolvane::models::WorkItem;
using tolvane::testing::at;
using namespace std::chrono_literals;

class Items : public tolvane::testing::EngineTest {
  protected:
    // The base class is built first, so the engine and the repository with its first commit exist
    // by the time add_repo runs.
    Items() : project(add_repo()) {}

    // A Building task with a plan of three steps, given feedback item F1 in Building.
    Task building(std::string first_step = "Add the table") {
        Task task = new_task(project.id, "Add a cart");
        auto moved = engine->move_task(project.id, task.id, TaskStage::Planning, at(1s));
        if (!moved) throw std::runtime_error(moved.error().text());
        // `task` is out of date after the move, but stored uses only its ids and changes the task
        // as it is on file.
        stored(task, [&](Task& t) {
            // The heading takes a place among the entries but no step number: of these four
            // entries, "Show the cart" is step 2 and "Check out" step 3, which is why the trailers
            // say "of 3".
            t.plan = Plan::with_entries(
                "Carts",
                {PlanEntry::detailed_step(first_step, ""), PlanEntry::heading("Screens"),
                 PlanEntry::detailed_step("Show the cart", ""), PlanEntry::detailed_step("Check out", "")});
            t.plan->approved_at = at(2s);
        });
        auto built = engine->move_task(project.id, task.id, TaskStage::Building, at(3s));
        if (!built) throw std::runtime_error(built.error().text());
        // The feedback comes after the move, so that it belongs to the Building stage, and its
        // time follows on from the steps before.
        return stored(*built, [&](Task& t) {
            t.feedback.push_back(
                Feedback{.stage = TaskStage::Building,
                         .given_at = at(4s),
                         .items = {WorkItem{.title = "Round the prices", .description = ""}}});
            // A result from before the work, there so that a test can see a commit discard it.
            t.check_results[tolvane::models::CheckId::make()] = CheckResult::Passed{};
        });
    }

    // The message as the commit object holds it.
    std::string last_message(const Task& task) {
        // A commit object holds header lines, an empty line and then the message, so the message
        // begins two characters after the first double line break.
        std::string object = repo.git({"cat-file", "commit", "HEAD"}, task.worktree->path);
        return object.substr(object.find("\n\n") + 2);
    }

    tolvane::models::Project project;
};

TEST_F(Items, FinishingDoneWorkCommitsItWithTheItemsLine) {
    struct Case {
        ItemId item;
        std::string title, trailer;
    } cases[] = {
        {ItemId::step(1), "Add the table", "Step 1 of 3"},
        {ItemId::feedback_item(1), "Round the prices", "Feedback F1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trailer);
        Task task = building();
        // Two new lines, which the worktree's changed count gives as {2, 0}: two added, none
        // removed.
        repo.write("cart.txt", "one\ntwo\n", task.worktree->path);
        auto finished = engine->finish_item(project.id, task.id, c.item, ItemDone{}, at(10s));
        ASSERT_TRUE(finished) << finished.error().text();
        ASSERT_TRUE(finished->commit);
        // The item's commit is the worktree's HEAD, so the work went in as the latest commit on
        // the task's own checkout.
        EXPECT_EQ(*finished->commit, repo.trimmed({"rev-parse", "HEAD"}, task.worktree->path));
        EXPECT_EQ(finished->title, c.title);
        // git ends every message it stores with a line break.
        EXPECT_EQ(last_message(task),
                  c.title + "\n\nTolvane task " + task.id.short_form() + ": Add a cart\n" + c.trailer + "\n");

        Task saved = load(task);
        EXPECT_EQ(saved, finished->task);
        EXPECT_EQ(saved.item_mut(c.item)->status, ItemStatus::Done);
        EXPECT_EQ(saved.item_mut(c.item)->commit, finished->commit);
        EXPECT_EQ(saved.worktree->changed, (std::pair<std::uint64_t, std::uint64_t>{2, 0}));
        // The check passed on the code as it was before this commit, so its result no longer says
        // anything about the task.
        EXPECT_TRUE(saved.check_results.empty());
        EXPECT_EQ(saved.updated_at, at(10s));
    }
}

// An agent's file over the project's largest committed file is refused by name, nothing of the work is
// committed, and the step stays open; a raised limit lets the same work in. What was committed lists the
// large files it changed, for the merge to name.
TEST_F(Items, AFileOverTheLimitIsRefusedByNameUntilTheLimitIsRaised) {
    auto limited = engine->update_project(project.id, at(),
                                          [](tolvane::models::Project& p) -> tolvane::engine::Result<bool> {
                                              // 2 << 20 is 2097152 bytes, shown as "2 MiB" in the
                                              // refusal.
                                              p.max_file_size = 2u << 20;
                                              return true;
                                          });
    ASSERT_TRUE(limited) << limited.error().text();
    Task task = building();
    const std::string before = repo.trimmed({"rev-parse", "HEAD"}, task.worktree->path);
    repo.write("cart.txt", "one\n", task.worktree->path);
    std::filesystem::create_directories(task.worktree->path / "data");
    // One byte over 3 MiB, 3145729 in all. The message rounds it to "3.0 MiB" with a decimal,
    // while the exact limit is written without one.
    repo.write("data/dump.bin", std::string((3u << 20) + 1, 'x'), task.worktree->path);

    auto refused = engine->finish_item(project.id, task.id, ItemId::step(1), ItemDone{}, at(10s));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(),
              "data/dump.bin is 3.0 MiB, larger than the 2 MiB a committed file may be, so nothing was "
              "committed; delete it or keep it out of the repository (in .gitignore), then go on (the user "
              "can raise the limit in the project's settings)");
    // cart.txt is small enough but isn't committed either: one file over the limit holds back the
    // whole item.
    EXPECT_EQ(repo.trimmed({"rev-parse", "HEAD"}, task.worktree->path), before);
    EXPECT_EQ(load(task).item_mut(ItemId::step(1))->status, ItemStatus::Pending);

    ASSERT_TRUE(engine->update_project(project.id, at(),
                                       [](tolvane::models::Project& p) -> tolvane::engine::Result<bool> {
                                           p.max_file_size = 4u << 20;
                                           return true;
                                       }));
    // Nothing is written again in between. The refusal left both files in the worktree, so the
    // same call goes through once the limit is 4 MiB.
    auto finished = engine->finish_item(project.id, task.id, ItemId::step(1), ItemDone{}, at(11s));
    ASSERT_TRUE(finished) << finished.error().text();
    ASSERT_TRUE(finished->commit);
    // Holds the path and the exact size in bytes; the small cart.txt isn't listed.
    EXPECT_EQ(load(task).worktree->large_files,
              (std::vector<std::pair<std::string, std::uint64_t>>{{"data/dump.bin", (3u << 20) + 1}}));
}

// A refused file is sized where it lies, before anything is staged: the repository's objects don't
// take it in (a gigabyte would stay there, dangling) and the index doesn't list it, whether the file is
// new or a tracked one grown past the limit. Files sparse on disk, so the test writes little.
TEST_F(Items, ARefusedFileNeverReachesTheRepositorysObjects) {
    ASSERT_TRUE(engine->update_project(project.id, at(), [](tolvane::models::Project& p) -> Result<bool> {
        p.max_file_size = 1u << 20;
        return true;
    }));
    Task task = building();
    const auto& worktree = task.worktree->path;
    // Committed while small, so that git already tracks it when the loop makes it grow past the
    // limit. huge.bin stays untracked, which gives the two cases.
    repo.write("kept.bin", "small\n", worktree);
    ASSERT_TRUE(engine->finish_item(project.id, task.id, ItemId::step(1), ItemDone{}, at(10s)));
    // Taken after the first commit, as that one adds objects of its own.
    const std::string objects = repo.git({"count-objects", "-v"}, worktree);

    for (const char* name : {"huge.bin", "kept.bin"}) {
        SCOPED_TRACE(name);
        { std::ofstream(worktree / name, std::ios::app); }
        // Extends the file to 1 GiB without writing its content. resize_file needs a file that
        // exists, so the line before creates huge.bin; opening for appending leaves the content of
        // kept.bin as it is.
        std::filesystem::resize_file(worktree / name, 1ull << 30);
        // A small change beside the large one, with new text each time. The unchanged object count
        // below shows that even this file wasn't stored before the refusal.
        repo.write("cart.txt", std::string("edit for ") + name + "\n", worktree);
        // Step 1 is already done, so the refusals are tried on step 3, which stays open for the
        // second round.
        auto refused = engine->finish_item(project.id, task.id, ItemId::step(3), ItemDone{}, at(11s));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, EngineError::Kind::FileTooLarge);
        EXPECT_TRUE(
            refused.error().text().starts_with(std::string(name) + " is 1 GiB, larger than the 1 MiB"))
            << refused.error().text();
        EXPECT_EQ(repo.git({"count-objects", "-v"}, worktree), objects);
        EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}, worktree), "");
        // Otherwise huge.bin would still be there in the second round, where the refusal has to
        // name kept.bin.
        std::filesystem::remove(worktree / name);
    }
}

TEST_F(Items, NothingIsCommittedWithoutChangesOrForASkip) {
    struct Case {
        const char* name;
        // The skip has changes lying in the worktree and the finished step has none, so each case
        // takes away one of the two things a commit needs.
        bool changes;
        tolvane::models::ItemOutcome outcome;
        ItemStatus status;
    } cases[] = {
        {"no changes", false, ItemDone{.reply = "done"}, ItemStatus::Done},
        {"skipped", true, ItemSkipped{.reason = " not needed "}, ItemStatus::Skipped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Task task = building();
        std::string head = repo.trimmed({"rev-parse", "HEAD"}, task.worktree->path);
        if (c.changes) repo.write("cart.txt", "one\n", task.worktree->path);
        auto finished = engine->finish_item(project.id, task.id, ItemId::step(2), c.outcome, at(10s));
        ASSERT_TRUE(finished) << finished.error().text();
        EXPECT_FALSE(finished->commit);
        EXPECT_EQ(repo.trimmed({"rev-parse", "HEAD"}, task.worktree->path), head);
        Task saved = load(task);
        EXPECT_EQ(saved.item_mut(ItemId::step(2))->status, c.status);
        // An item without a commit of its own is still closed, so its status and not its commit
        // tells whether it is open.
        EXPECT_FALSE(saved.item_mut(ItemId::step(2))->commit);
        // The changed count stays what building left: the file written for the skip isn't counted
        // while it is uncommitted.
        EXPECT_EQ(saved.worktree->changed, task.worktree->changed);
    }
}

TEST_F(Items, ARefusedFinishSavesAndCommitsNothing) {
    struct Case {
        // A reason of nothing but spaces counts as none. Step 4 is one too many although the plan
        // has four entries, since the heading isn't a step.
        ItemId item;
        tolvane::models::ItemOutcome outcome;
        std::string text;
    } cases[] = {
        {ItemId::step(1), ItemSkipped{.reason = "   "}, "say why 1 is being skipped"},
        {ItemId::step(4), ItemDone{}, "there is no step 4; the plan has 3 steps"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Task task = building();
        // There is work to commit in both cases, so an unmoved HEAD shows that the refusal comes
        // before the commit.
        repo.write("cart.txt", "one\n", task.worktree->path);
        std::string before = task_file(task);
        std::string head = repo.trimmed({"rev-parse", "HEAD"}, task.worktree->path);
        auto refused = engine->finish_item(project.id, task.id, c.item, c.outcome, at(10s));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, EngineError::Kind::Plan);
        EXPECT_EQ(refused.error().text(), c.text);
        EXPECT_EQ(task_file(task), before);
        EXPECT_EQ(repo.trimmed({"rev-parse", "HEAD"}, task.worktree->path), head);
    }
}

TEST_F(Items, ALongTitleIsCutForTheCommit) {
    Task task = building(std::string(80, 'a'));
    repo.write("cart.txt", "one\n", task.worktree->path);
    auto finished = engine->finish_item(project.id, task.id, ItemId::step(1), ItemDone{}, at(10s));
    ASSERT_TRUE(finished) << finished.error().text();
    // 80 letters are cut to 71 and an ellipsis. The empty line after it shows that the rest of the
    // title isn't carried over into the message's body.
    EXPECT_TRUE(last_message(task).starts_with(std::string(71, 'a') + "…\n\n")) << last_message(task);
}

// The ellipsis comes on top of the 71 characters, so a cut title can be 72 long. Only the first
// line counts, trimmed, and dropping further lines adds no ellipsis. With 70 letters and " yz",
// the cut falls right after the space, which goes too, leaving 70 letters and the ellipsis.
TEST(CommitTitles, OneLineOfAtMost71Characters) {
    struct Case {
        std::string title, expected;
    } cases[] = {
        {std::string(71, 'x'), std::string(71, 'x')},
        {std::string(72, 'x'), std::string(71, 'x') + "…"},
        {"  Add the table \nand more", "Add the table"},
        {std::string(70, 'x') + " yz", std::string(70, 'x') + "…"},
        // Characters, not bytes: 71 two-byte letters fit whole.
        {[] {
             std::string s;
             // 71 letters make 142 bytes. A limit counted in bytes would cut after the 71st, in
             // the middle of the 36th letter.
             for (int i = 0; i < 71; ++i) s += "é";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 71; ++i) s += "é";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(item_commit_title(c.title), c.expected);
    }
}

TEST(ItemLines, WrittenAndReadBack) {
    EXPECT_EQ(item_trailer(ItemId::step(3), 7), "Step 3 of 7");
    // Feedback is numbered on its own, so the plan's count of steps, 7, doesn't appear.
    EXPECT_EQ(item_trailer(ItemId::feedback_item(12), 7), "Feedback F12");
    // The reader is lenient about line breaks, a small f and a plus sign, but needs a number it
    // can hold: twenty nines are beyond 64 bits and give no item. A line that can't be read is
    // passed over, and the first one that can wins, so "Step 3 of 7 and" beats the feedback line
    // after it, while "Step three of 7" lets it through.
    struct Case {
        std::string message;
        std::optional<ItemId> item;
    } cases[] = {
        {"Add it\n\nTolvane task 3f2a9c10: Cart\nStep 3 of 7", ItemId::step(3)},
        {"Add it\r\n\r\nTolvane task 3f2a9c10: Cart\r\nFeedback F12", ItemId::feedback_item(12)},
        {"x\nFeedback f3\n", ItemId::feedback_item(3)},
        {"x\nStep +4 of whatever", ItemId::step(4)},
        {"x\nFeedback 12", std::nullopt},
        {"x\nStep three of 7", std::nullopt},
        {"x\nStep 99999999999999999999 of 7", std::nullopt},
        {"x\nStep 3 of 7 and\nFeedback F1", ItemId::step(3)},
        {"x\nStep three of 7\nFeedback F1", ItemId::feedback_item(1)},
        {"Step 2", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(item_of(c.message), c.item);
    }
}

TEST_F(Items, AFindingIsDismissedOnceAndRestored) {
    auto check = CheckDefinition::make("review", CheckKind::Review{});
    ASSERT_TRUE(engine->add_project_check(project.id, check, at()));
    Task task = new_task(project.id);
    task = stored(task, [&](Task& t) {
        // Results are kept by the check's id, while a finding is referred to by the check's name,
        // so the check has to be in the project under "review".
        t.check_results[check.id] = CheckResult::Failed{.completed_at = at(50s),
                                                        .duration = {},
                                                        .output = "",
                                                        .findings = {Finding{.summary = "Off by one"}}};
    });
    // Points at one finding of one run: `run` is the time that run completed, and `number` counts
    // its findings from 1.
    FindingRef finding{.check = "review", .run = at(50s), .number = 1};

    // The second round dismisses what is already dismissed. That succeeds and must not list the
    // finding twice.
    for (int i = 0; i < 2; ++i) {
        auto dismissed = engine->dismiss_finding(project.id, task.id, finding, at(60s));
        ASSERT_TRUE(dismissed) << dismissed.error().text();
        EXPECT_EQ(dismissed->dismissed_findings, std::vector<FindingRef>{finding});
        EXPECT_EQ(load(task).dismissed_findings, std::vector<FindingRef>{finding});
    }
    // The run has a single finding, so number 2 doesn't exist, and a second's difference in time
    // already means another run. A dismissal therefore never applies to a finding of a different
    // run.
    for (const FindingRef& missing : {FindingRef{.check = "review", .run = at(50s), .number = 2},
                                      FindingRef{.check = "review", .run = at(51s), .number = 1}}) {
        std::string before = task_file(task);
        auto refused = engine->dismiss_finding(project.id, task.id, missing, at(70s));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, EngineError::Kind::NoSuchFinding);
        EXPECT_EQ(task_file(task), before);
    }
    // The second round finds nothing left to restore and still succeeds, so a repeated request
    // does no harm.
    for (int i = 0; i < 2; ++i) {
        auto restored = engine->restore_finding(project.id, task.id, finding, at(80s));
        ASSERT_TRUE(restored) << restored.error().text();
        EXPECT_TRUE(load(task).dismissed_findings.empty());
    }
}

TEST_F(Items, FindInAListOfTasks) {
    Task a = new_task(project.id, "A"), b = new_task(project.id, "B");
    std::vector<Task> tasks{a, b};
    auto found = tolvane::engine::find_in(tasks, b.id);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, b);
    auto other = tolvane::models::TaskId::make();
    auto missing = tolvane::engine::find_in(tasks, other);
    ASSERT_FALSE(missing);
    // Worded like the store's own error for an unknown task, so it reads the same whether a task
    // is missing on file or in a list.
    EXPECT_EQ(missing.error().text(), "task " + other.short_form() + " not found");
}

}  // namespace
