/*
 * Checks how a task's merge is told as a headline and three steps: rebase, checks, then landing.
 * Each test puts a task into a state by hand and calls merge_view with the project, the agent's
 * state, the check views and the title of a task to wait for. The result is empty when there is no
 * merge to tell. Checks are passed in ready made, so they needn't match any definition on the
 * project.
 */
#include "snapshot/merge_steps.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "snapshot/detail.hpp"
#include "snapshot/snapshot_fixture.hpp"

namespace {

using namespace snapshot_test;
using namespace tolvane_board;
using namespace tolvane_board::snapshot;
namespace models = tolvane::models;

// The findings are left blank, since the merge text uses how many there are and not what they say.
snapshot::CheckView check(std::string name, bool passed, bool running, bool finished, int findings = 0) {
    snapshot::CheckView v;
    v.name = std::move(name);
    v.passed = passed;
    v.running = running;
    v.finished = finished;
    for (int i = 0; i < findings; ++i) v.findings.push_back(snapshot::FindingView{});
    return v;
}

TEST(MergeSteps, TextHelpers) {
    EXPECT_EQ(named(std::vector<std::string>{}), "no files");
    EXPECT_EQ(named(std::vector<std::string>{"a"}), "a");
    EXPECT_EQ(named(std::vector<std::string>{"a", "b"}), "a and b");
    // Up to two names are written out; beyond that just the first is, and the rest are counted:
    // five names give "a" and 4 others.
    EXPECT_EQ(named(std::vector<std::string>{"a", "b", "c", "d", "e"}), "a and 4 other files");
    MergeStep step{"t"};
    // The first call starts the sentence with a capital; later calls join on with a comma and keep
    // their case.
    step.after("after something");
    EXPECT_EQ(step.detail, "After something");
    step.after("and more");
    EXPECT_EQ(step.detail, "After something, and more");
}

TEST(MergeSteps, BuildingAndDoneWithoutMerging) {
    auto p = project("p");
    auto ready = in_stage(task(p, "Ready"), TaskStage::Building);
    auto view = merge_view(ready, p, std::nullopt, {}, std::nullopt);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->headline, "Ready to merge into main");
    for (const auto& s : view->steps) EXPECT_EQ(s.state, MergeStepState::Pending);
    EXPECT_EQ(view->steps[1].detail, "It has no checks");

    auto blocked = ready;
    blocked.conflict = models::Conflict{"main", {"a"}, t0};
    // A recorded conflict means the task isn't ready, so there is no view at all rather than one
    // with a stopped step.
    EXPECT_FALSE(merge_view(blocked, p, std::nullopt, {}, std::nullopt).has_value());

    auto done = task(p, "Done by hand");
    // The stage is set directly, without going through Merging, so there is no merge to describe.
    done.stage = TaskStage::Done;
    EXPECT_FALSE(merge_view(done, p, std::nullopt, {}, std::nullopt).has_value());
}

TEST(MergeSteps, MergedSoonAfterConfirming) {
    LocalZone zone("UTC0");
    auto p = project("p");
    // The inner call enters Merging at 09:10 and the outer one enters Done 30 seconds later. The
    // headline takes its wait from these two times.
    auto t = in_stage(in_stage(task(p, "Quick"), TaskStage::Merging, t0 + 10min), TaskStage::Done,
                      t0 + 10min + 30s);
    t.merge_commit = "0123456789abcdef";
    t.merge_rebase = models::MergeRebase{models::MergeRebase::UpToDate{}};
    auto view = merge_view(t, p, std::nullopt, {}, std::nullopt);
    ASSERT_TRUE(view.has_value());
    // Thirty seconds reads as "as soon as you confirmed it", while the five minutes of the slow
    // task below are spelled out.
    EXPECT_EQ(view->headline, "Merged into main at 09:10, as soon as you confirmed it");
    EXPECT_EQ(view->steps[0].detail, "Main hadn't moved on");
    EXPECT_EQ(view->steps[2].detail, "01234567, one squashed commit");

    auto slow =
        in_stage(in_stage(task(p, "Slow"), TaskStage::Merging, t0 + 10min), TaskStage::Done, t0 + 15min);
    EXPECT_EQ(merge_view(slow, p, std::nullopt, {}, std::nullopt)->headline,
              "Merged into main at 09:15, 5m after you confirmed it");
}

// The merge says that the commit the task was made on is no longer on main and stays off it, and names
// the large files it would bring before it lands.
TEST(MergeSteps, ADroppedBaseAndLargeFilesAreToldBeforeLanding) {
    auto p = project("p");
    auto t = in_stage(task(p, "Dropped"), TaskStage::Merging);
    // The second id is the dropped base, and it is the one the rebase step names, cut to eight
    // characters.
    t.merge_rebase = models::MergeRebase{models::MergeRebase::Onto{"fedcba9876543210", "0123456789abcdef"}};
    t.worktree = models::WorktreeInfo{.path = "/w", .branch = "tolvane/x", .base_commit = "fedcba9876543210"};
    // Sizes step by 1024: 1073741824 is 1024 cubed, or 1.0 GiB, and 3u << 20 is 3145728, or 3.0
    // MiB.
    t.worktree->large_files = {{"data/dump.bin", 1073741824}, {"out.log", 3u << 20}};
    auto view = merge_view(t, p, std::nullopt, {}, std::nullopt);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(view->steps[0].detail,
              "Main no longer holds 01234567, the commit this task was made on: only the task's own commits "
              "were carried onto its latest");
    EXPECT_EQ(view->steps[2].detail,
              "As one squashed commit, bringing 2 large files: data/dump.bin and out.log");
    // The step's detail has just the names; the sizes go here, one file to a line.
    EXPECT_EQ(view->steps[2].more, "data/dump.bin (1.0 GiB)\nout.log (3.0 MiB)");
}

TEST(MergeSteps, ConflictsWhileFixing) {
    auto p = project("p");
    auto t = in_stage(task(p, "Conflicted"), TaskStage::Merging);
    t.fixing_merge = true;
    t.merge_problem = models::MergeProblem{models::MergeProblem::Conflicts{{"a.txt", "b.txt", "c.txt"}}};
    auto now = t0 + 1h;
    models::AgentState resolving{models::AgentState::Running{now - 1min, models::JobKind::Resolve}};
    auto view = merge_view(t, p, resolving, {}, std::nullopt);
    ASSERT_TRUE(view.has_value());
    const auto& rebase = view->steps[0];
    EXPECT_EQ(rebase.state, MergeStepState::Stopped);
    EXPECT_EQ(rebase.reason, "Conflicts with main");
    EXPECT_EQ(rebase.detail, "in a.txt and 2 other files");
    // The detail shortens three files to one name and a count, so the full list is kept here.
    EXPECT_EQ(rebase.more, "a.txt\nb.txt\nc.txt");
    EXPECT_EQ(view->steps[1].detail, "It has no checks");
    ASSERT_TRUE(view->who.has_value());
    // std::get throws if anything other than an agent's line is shown, so the kind is checked
    // along with the text.
    EXPECT_EQ(
        std::get<AgentLine>(*view->who).text,
        "The merge agent is resolving the conflicts. Once it has, the merge starts again from the top by "
        "itself: you don't confirm it again.");

    t.merge_problem = models::MergeProblem{models::MergeProblem::Conflicts{{"a.txt", "b.txt"}}};
    auto two = merge_view(t, p, resolving, {}, std::nullopt);
    EXPECT_EQ(two->steps[0].detail, "in a.txt and b.txt");
    // Two names fit in the detail, so there is nothing more to unfold.
    EXPECT_FALSE(two->steps[0].more.has_value());
}

TEST(MergeSteps, ChecksWhileMerging) {
    auto p = project("p");
    auto t = in_stage(task(p, "Merging"), TaskStage::Merging);
    t.merge_rebase = models::MergeRebase{models::MergeRebase::Onto{"abc"}};
    std::vector<snapshot::CheckView> running{check("lint", true, false, true),
                                             check("test", false, true, false)};
    auto view = merge_view(t, p, std::nullopt, running, std::nullopt);
    EXPECT_EQ(view->steps[1].state, MergeStepState::Running);
    // The count is of finished checks: lint is done and test is running, hence 1 of 2. "Again on
    // the rebased work" depends on merge_rebase being set.
    EXPECT_EQ(view->steps[1].detail,
              "Running again on the rebased work, 1 of 2 · lint passed · test running");

    std::vector<snapshot::CheckView> failed{check("lint", false, false, true, 1),
                                            check("test", false, false, true)};
    auto stopped = merge_view(t, p, std::nullopt, failed, std::nullopt);
    EXPECT_EQ(stopped->steps[1].state, MergeStepState::Stopped);
    EXPECT_EQ(stopped->steps[1].reason, "lint, test failed");
    // Findings are added up over the failed checks: one from lint and none from test.
    EXPECT_EQ(stopped->steps[1].detail, "on the rebased work · 1 finding");
    EXPECT_TRUE(stopped->steps[1].checks_failed);
    // Landing waits on the checks, so its text changes when they fail.
    EXPECT_EQ(stopped->steps[2].detail, "Once the checks pass");

    auto plain = t;
    // With no rebase recorded and no findings, both parts of the detail drop out and it is empty,
    // with no stray separator.
    plain.merge_rebase.reset();
    std::vector<snapshot::CheckView> no_findings{check("lint", false, false, true)};
    EXPECT_EQ(merge_view(plain, p, std::nullopt, no_findings, std::nullopt)->steps[1].detail, "");
}

TEST(MergeSteps, RunningMergeBeforeAnyRebase) {
    auto p = project("p");
    auto t = in_stage(task(p, "Merging"), TaskStage::Merging);
    models::AgentState merging{models::AgentState::Running{t0, models::JobKind::Merge}};
    auto view = merge_view(t, p, merging, {}, std::nullopt);
    // A merge job is running but no rebase has been recorded, so the work must still be at the
    // first step and landing stays pending.
    EXPECT_EQ(view->steps[0].state, MergeStepState::Running);
    EXPECT_EQ(view->steps[0].detail, "Rebasing onto main's latest");
    EXPECT_EQ(view->steps[2].state, MergeStepState::Pending);
    // No agent runs this time; the other task's title is added to the end of the headline.
    auto waiting = merge_view(t, p, std::nullopt, {}, std::string("Other task"));
    EXPECT_THAT(waiting->headline, ::testing::EndsWith(" · waits for “Other task” to merge first"));
}

}  // namespace
