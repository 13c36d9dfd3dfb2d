/*
 * Checks how a task, its project, the sibling tasks and any leases turn into a board card and a
 * list of actions. Most tests build a project and a task from the fixture, adjust the task's
 * fields, then call card_of, which derives the agent's state and feeds it to the card. The same
 * c.agent then goes to actions, so the full list and the card's shorter one are judged from one
 * state. Times are passed in, mostly as offsets from t0, which keeps the expected durations fixed.
 */
#include "snapshot/card.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "models/dependencies.hpp"
#include "snapshot/detail.hpp"
#include "snapshot_fixture.hpp"

namespace {

using namespace snapshot_test;
using namespace tolvane_board::snapshot;
namespace models = tolvane::models;
using ::testing::ElementsAre;

// Keeps the order of the views. ElementsAre compares order and count, so adding, dropping or
// moving an action changes the result of the tests that use this.
std::vector<std::string> labels(const std::vector<ActionView>& views) {
    std::vector<std::string> out;
    for (const auto& v : views) out.push_back(v.label);
    return out;
}

// Returns the first view with that label, or nullptr if there is none. The pointer refers into the
// given vector: a call on a temporary list is good only until the end of that full expression, so
// read the field there or keep the list in a variable.
const ActionView* find(const std::vector<ActionView>& views, std::string_view label) {
    for (const auto& v : views)
        if (v.label == label) return &v;
    return nullptr;
}

models::PlanEntry step(std::string title, models::ItemStatus status = models::ItemStatus::Pending) {
    auto entry = models::PlanEntry::detailed_step(std::move(title), "");
    // The status is set afterwards because the factory call takes only texts.
    entry.step()->status = status;
    return entry;
}

// Runs the two stages in order: agent_state first, then card with its result. A null lease leaves
// the list of leases empty, which stands for no worker running the job.
Card card_of(const Task& t, const Project& p, const std::vector<Task>& tasks, Timestamp now,
             const models::Lease* lease = nullptr) {
    std::vector<models::Lease> leases;
    if (lease) leases.push_back(*lease);
    return card(t, p, tasks, agent_state(t, p, tasks, leases, now), now);
}

// Takes the project and task ids from the task, so the lease matches it, and makes a new worker id
// on each call. Start and heartbeat are separate so that a test can set them apart.
models::Lease lease_for(const Task& t, models::JobKind kind, Timestamp started, Timestamp heartbeat) {
    models::Lease l;
    l.project_id = t.project_id;
    l.task_id = t.id;
    l.kind = kind;
    l.worker = models::WorkerId::make();
    l.started_at = started;
    l.heartbeat = heartbeat;
    return l;
}

TEST(Card, UntriagedBacklogTaskIsQueuedAndKeepsOnlyItsMove) {
    auto p = project("shop");
    auto t = task(p, "Fix the login page");
    std::vector<Task> tasks{t};
    auto c = card_of(t, p, tasks, t0 + 1h);
    EXPECT_EQ(c.status, (CardStatus{"Queued", StatusTone::Queued}));
    // The empty third argument is the list of unfinished dependencies.
    auto all = actions(t, p, {}, false, c.agent, t0 + 1h);
    EXPECT_THAT(labels(all), ElementsAre("Start planning", "Skip triage", "Cancel task"));
    // The card drops "Skip triage" and "Cancel task", which remain in the full list.
    EXPECT_THAT(labels(c.actions), ElementsAre("Start planning"));
}

TEST(Card, TriagedBacklogTask) {
    auto p = project("shop");
    auto t = task(p, "Fix the login page");
    // This one field changes the status, renames the forward move and swaps "Skip triage" for
    // "Restart triage".
    t.triaged_at = t0;
    std::vector<Task> tasks{t};
    auto c = card_of(t, p, tasks, t0 + 1h);
    EXPECT_FALSE(c.agent.has_value());
    EXPECT_EQ(c.status, (CardStatus{"Triaged", StatusTone::Triaged}));
    EXPECT_THAT(labels(actions(t, p, {}, false, c.agent, t0)),
                ElementsAre("Approve & start planning", "Restart triage", "Cancel task"));
}

TEST(Card, PlanningWithoutPlanOffersDisabledApprovals) {
    auto p = project("shop");
    auto t = in_stage(task(p, "Plan me"), TaskStage::Planning);
    std::vector<Task> tasks{t};
    auto c = card_of(t, p, tasks, t0 + 1h);
    auto all = actions(t, p, {}, false, c.agent, t0 + 1h);
    EXPECT_THAT(labels(all), ElementsAre("Back to Backlog", "Start building", "Approve plan",
                                         "Approve & start building", "Cancel task"));
    // A disabled action stays in the full list, and its disabled field holds the reason shown to
    // the user.
    EXPECT_EQ(find(all, "Approve plan")->disabled, "there's no plan yet; write one first");
    EXPECT_EQ(find(all, "Approve & start building")->disabled, "there's no plan yet; write one first");
    // The card itself leaves the disabled approval out.
    EXPECT_EQ(find(c.actions, "Approve & start building"), nullptr);
}

// A plan whose designs are still to be critiqued may be approved ahead of the critique, before or after
// the critique failed.
TEST(Card, APlanAwaitingItsCritiqueCanBeApproved) {
    auto p = project("shop");
    auto t = in_stage(task(p, "Draw it"), TaskStage::Planning);
    t.plan = models::Plan::with_entries("do it", {step("one")});
    t.critique_due = true;
    std::vector<Task> tasks{t};
    // The pass without a failure has to come first, since the failure set on t is never cleared.
    for (bool failed : {false, true}) {
        if (failed)
            t.agent_failure = models::AgentFailure{
                .stage = TaskStage::Planning, .error = "the design critique stopped unexpectedly", .at = t0};
        auto c = card_of(t, p, tasks, t0 + 1h);
        auto all = actions(t, p, {}, false, c.agent, t0 + 1h);
        // A fatal assertion, so the test stops here instead of dereferencing a null pointer below.
        ASSERT_NE(find(all, "Approve plan"), nullptr);
        EXPECT_EQ(find(all, "Approve plan")->disabled, std::nullopt) << failed;
        EXPECT_EQ(find(all, "Approve & start building")->disabled, std::nullopt) << failed;
    }
}

TEST(Card, ApprovedPlanWithUnfinishedDependencyCannotStartBuilding) {
    auto p = project("shop");
    auto dep = task(p, "First");
    auto t = in_stage(task(p, "Second"), TaskStage::Planning);
    t.dependencies = {dep.id};
    t.plan = models::Plan::with_entries("do it", {step("one")});
    // With the plan approved, the missing approval no longer holds the build back, which leaves
    // the dependency as the reason under test. It also removes "Approve plan" from the list.
    t.plan->approved_at = t0;
    std::vector<Task> tasks{dep, t};
    auto c = card_of(t, p, tasks, t0 + 1h);
    // Found from the whole task list, where dep is not done, and handed to actions, whose message
    // names it by its short id.
    auto unfinished = models::dependencies::unfinished_dependencies(t, tasks);
    auto all = actions(t, p, unfinished, false, c.agent, t0 + 1h);
    const auto* start = find(all, "Start building");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->disabled, "blocked by unfinished dependencies: " + dep.id.short_form());
    EXPECT_EQ(find(c.actions, "Start building"), nullptr);
    EXPECT_EQ(find(all, "Approve plan"), nullptr);
}

// The task has no plan and no checks, so nothing is left to wait for: the card asks for the user
// and the merge is enabled.
TEST(Card, BuildingWithNothingToDoIsReadyToMerge) {
    auto p = project("shop");
    auto t = in_stage(task(p, "Built"), TaskStage::Building);
    std::vector<Task> tasks{t};
    auto c = card_of(t, p, tasks, t0 + 1h);
    EXPECT_TRUE(c.needs_you);
    EXPECT_EQ(c.status.text, "Ready");
    auto all = actions(t, p, {}, false, c.agent, t0 + 1h);
    const auto* merge = find(all, "Merge into main");
    ASSERT_NE(merge, nullptr);
    EXPECT_FALSE(merge->disabled.has_value());
}

TEST(Card, RunningBuildShowsItsStepAndTime) {
    auto p = project("shop");
    auto t = in_stage(task(p, "Build it"), TaskStage::Building);
    // The heading is an entry but not a step. Of the four entries three are steps and two of those
    // are done, so the progress is 2 of 3 and the running step is number 3.
    t.plan = models::Plan::with_entries(
        "x", {step("a", models::ItemStatus::Done), models::PlanEntry::heading("More"),
              step("b", models::ItemStatus::Done), step("c")});
    t.plan->approved_at = t0;
    std::vector<Task> tasks{t};
    auto now = t0 + 2h;
    // Started 5 minutes 10 seconds ago, which shows as "5m": the seconds are dropped, not rounded
    // up. The heartbeat of 5 seconds ago does not affect the text.
    auto lease = lease_for(t, models::JobKind::Build, now - 5min - 10s, now - 5s);
    auto c = card_of(t, p, tasks, now, &lease);
    EXPECT_EQ(c.status, (CardStatus{"Step 3 · 5m", StatusTone::Working}));
    EXPECT_EQ(find(actions(t, p, {}, false, c.agent, now), "Restart building")->disabled,
              "the agent is working on it; wait for its run to end");
    EXPECT_EQ(c.progress, std::make_pair(std::uint64_t{2}, std::uint64_t{3}));
}

// The card takes the leases the load judged fresh: one dated long ago (a clock jumped since) runs, and
// without it the job is queued.
TEST(Card, ALeaseJudgedFreshRunsWhateverItsDates) {
    auto p = project("shop");
    auto t = task(p, "Triage me");
    std::vector<Task> tasks{t};
    auto now = t0 + 1h;
    EXPECT_EQ(card_of(t, p, tasks, now).status.text, "Queued");
    // The heartbeat is older than the start. The text still says 10m, so the time shown is counted
    // from started_at.
    auto lease = lease_for(t, models::JobKind::Triage, now - 10min, now - 30min);
    EXPECT_EQ(card_of(t, p, tasks, now, &lease).status.text, "Triaging · 10m");
}

TEST(Card, MergeFailureIsNotMergedWithRetryMerge) {
    auto p = project("shop");
    auto t = in_stage(task(p, "Merge me"), TaskStage::Merging);
    // The failure names the stage the task is in. The status becomes "Not merged" and the list
    // offers a retry.
    t.agent_failure = models::AgentFailure{TaskStage::Merging, "rebase went wrong", t0 + 2min};
    std::vector<Task> tasks{t};
    auto c = card_of(t, p, tasks, t0 + 1h);
    EXPECT_EQ(c.status, (CardStatus{"Not merged", StatusTone::Stuck}));
    EXPECT_THAT(labels(actions(t, p, {}, false, c.agent, t0 + 1h)),
                ElementsAre("Back to Building", "Retry merge", "Cancel task"));
}

TEST(Card, DoneAndCancelledTasks) {
    auto p = project("shop");
    auto done = in_stage(task(p, "Done"), TaskStage::Done);
    std::vector<Task> tasks{done};
    auto c = card_of(done, p, tasks, t0 + 1h);
    EXPECT_EQ(c.status, (CardStatus{"Merged", StatusTone::Finished}));
    EXPECT_TRUE(actions(done, p, {}, false, c.agent, t0).empty());
    // A finished task has no actions until it has a worktree; setting one brings in both entries
    // below.
    done.worktree = models::WorktreeInfo{"/w", "tolvane/x", "abc", std::nullopt};
    EXPECT_THAT(labels(actions(done, p, {}, false, c.agent, t0)), ElementsAre("Run checks", "Open worktree"));
    // Having a worktree is enough to list the action, but with no checks defined it is disabled.
    EXPECT_EQ(find(actions(done, p, {}, false, c.agent, t0), "Run checks")->disabled,
              "the task has no checks");

    auto applied = in_stage(task(p, "First tasks"), TaskStage::Cancelled);
    applied.starts = models::Starting::FirstTasks;
    // Calls status directly, without a card. Both tasks here are in the Cancelled stage; the
    // starts field alone turns the text from "Cancelled" into "Applied".
    EXPECT_EQ(status(applied, std::nullopt, false, 0, false, t0).text, "Applied");
    auto cancelled = in_stage(task(p, "Gone"), TaskStage::Cancelled);
    EXPECT_EQ(status(cancelled, std::nullopt, false, 0, false, t0).text, "Cancelled");
    EXPECT_THAT(labels(actions(cancelled, p, {}, false, std::nullopt, t0)),
                ElementsAre("Restore to Backlog"));
}

TEST(Card, CheckCounts) {
    auto p = project("shop");
    auto lint =
        models::CheckDefinition::make("lint", models::CheckKind(models::CheckKind::Command{"true", {}}));
    auto test =
        models::CheckDefinition::make("test", models::CheckKind(models::CheckKind::Command{"true", {}}));
    auto spell =
        models::CheckDefinition::make("spell", models::CheckKind(models::CheckKind::Command{"true", {}}));
    spell.optional = true;

    auto t = in_stage(task(p, "Checked"), TaskStage::Building);
    t.checks = {lint, test};
    // Results are keyed by the check's id. The tuple reads passed, failed, total: lint passed and
    // test failed, giving 1, 1, 2.
    t.check_results[lint.id] = models::CheckResult::Passed{t0, {}, "", {}};
    t.check_results[test.id] = models::CheckResult::Failed{t0, {}, "bad", {}, 1};
    std::vector<Task> tasks{t};
    EXPECT_EQ(card_of(t, p, tasks, t0).checks,
              std::make_tuple(std::uint64_t{1}, std::uint64_t{1}, std::uint64_t{2}));

    auto s = in_stage(task(p, "Optional"), TaskStage::Building);
    s.checks = {spell};
    // A skipped optional check counts with the passed ones, giving 1, 0, 1.
    s.check_results[spell.id] = models::CheckResult::Skipped{"no servers"};
    std::vector<Task> others{s};
    EXPECT_EQ(card_of(s, p, others, t0).checks,
              std::make_tuple(std::uint64_t{1}, std::uint64_t{0}, std::uint64_t{1}));

    auto none = in_stage(task(p, "Unchecked"), TaskStage::Building);
    none.checks = {lint};
    std::vector<Task> alone{none};
    // The counts are absent here, rather than 0, 0, 1.
    EXPECT_FALSE(card_of(none, p, alone, t0).checks.has_value());  // no worktree, no results
}

TEST(Card, DeletedDependencyShowsItsShortId) {
    auto p = project("shop");
    // This id belongs to no task in the list, so there is no title to show and the card falls back
    // to the short id. The task still counts as blocked.
    auto ghost = TaskId::make();
    auto t = task(p, "Waits");
    t.dependencies = {ghost};
    std::vector<Task> tasks{t};
    auto c = card_of(t, p, tasks, t0);
    EXPECT_THAT(c.waits_on, ElementsAre(ghost.short_form()));
    EXPECT_TRUE(c.blocked);
}

TEST(Card, ActionDebugForm) {
    // Kinds that carry a value print it in parentheses; a plain kind prints its name alone.
    EXPECT_EQ(Action::move(TaskStage::Planning).debug(), "Move(Planning)");
    EXPECT_EQ(Action::complete_step(3).debug(), "CompleteStep(3)");
    EXPECT_EQ(Action::of(Action::Kind::ApproveAndBuild).debug(), "ApproveAndBuild");
}

}  // namespace
