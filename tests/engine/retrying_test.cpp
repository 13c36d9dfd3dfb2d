/*
 * Checks three engine calls, retry_agent, skip_triage and restart, by comparing the task they
 * return, the text of a refusal and the task as stored. The engine is given ids rather than the
 * test's own task, so an edit to a local task counts only once put has stored it. Times are passed
 * in through at(), which lets a test jump hours ahead without waiting. Job::for_task shows the
 * effect on scheduling: it yields no job while a failure stands, and yields one again once the
 * failure is set aside.
 */
#include <gtest/gtest.h>

#include "engine/jobs_fixture.hpp"

namespace tolvane::testing {
namespace {

using models::AgentFailure;
using models::JobKind;
using models::TaskStage;

using RetryingTest = JobsTest;

TEST_F(RetryingTest, RetryingMovesAFailureOfTheCurrentStageAside) {
    models::Task task = task_for(JobKind::Build);
    auto none = engine->retry_agent(project.id, task.id, at(1s));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(),
              fmt::format("the agent hasn't failed on task {} in its current stage", task.id.short_form()));

    // The task is in Building, so a failure recorded for Planning belongs to a stage already left.
    // It doesn't count for a retry, and the refusal must leave the stored task as it was, old
    // failure included.
    task.agent_failure = AgentFailure{TaskStage::Planning, "old", at()};
    put(task);
    EXPECT_FALSE(engine->retry_agent(project.id, task.id, at(1s)));
    EXPECT_EQ(load(task), task);

    const AgentFailure failure{TaskStage::Building, "broke", at()};
    task.agent_failure = failure;
    put(task);
    // A failure of the current stage holds the task back: no job is offered until the retry moves
    // it from agent_failure to retried_failure, where it is kept but no longer blocks.
    ASSERT_FALSE(models::Job::for_task(task, {}));
    auto retried = engine->retry_agent(project.id, task.id, at(1s));
    ASSERT_TRUE(retried);
    EXPECT_FALSE(retried->agent_failure);
    EXPECT_EQ(retried->retried_failure, failure);
    EXPECT_EQ(retried->updated_at, at(1s));
    EXPECT_TRUE(models::Job::for_task(*retried, {}));
    // The first retry emptied agent_failure, and retried_failure doesn't count as a failure to
    // retry, so a second call in a row is refused.
    EXPECT_FALSE(engine->retry_agent(project.id, task.id, at(2s)));
}

TEST_F(RetryingTest, SkippingTriageOnlyForAnUntriagedBacklogTask) {
    models::Task task = task_for(JobKind::Triage);
    auto skipped = engine->skip_triage(project.id, task.id, at(1s));
    ASSERT_TRUE(skipped);
    EXPECT_EQ(skipped->triaged_at, at(1s));
    EXPECT_FALSE(models::Job::for_task(*skipped, {}));

    models::Task planning = task_for(JobKind::Plan);
    // The two are refused for different reasons: the first was marked as triaged by the call
    // above, the second is already past the backlog. The local copy of the first still lacks
    // triaged_at, which doesn't matter as only its id is used.
    for (const models::Task* t : {&task, &planning}) {
        auto refused = engine->skip_triage(project.id, t->id, at(2s));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(),
                  fmt::format("task {} isn't waiting for triage", t->id.short_form()));
    }
}

TEST_F(RetryingTest, RestartRefusesWhatHasNothingToStartOver) {
    models::Task untriaged = task_for(JobKind::Triage);
    models::Task unplanned = task_for(JobKind::Plan);
    models::Task merging = task_for(JobKind::Merge);
    // Holds pointers, so the three tasks above must outlive the table; the last loop check
    // compares each with its stored copy to show that a refusal writes nothing.
    struct Case {
        const models::Task* task;
        std::string text;
    };
    const Case cases[] = {
        {&untriaged, fmt::format("task {} hasn't been triaged yet, so there's no triage to start over",
                                 untriaged.id.short_form())},
        {&unplanned, fmt::format("task {} has no plan yet, so there's no planning to start over",
                                 unplanned.id.short_form())},
        {&merging,
         fmt::format("task {} is in Merging, so there's nothing to start over", merging.id.short_form())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto refused = engine->restart(project.id, c.task->id, at(1s));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), c.text);
        EXPECT_EQ(load(*c.task), *c.task);
    }
}

TEST_F(RetryingTest, RestartWaitsForARunningAgent) {
    models::Task task = task_for(JobKind::Triage);
    // Without triaged_at the restart would be refused as having no triage to start over, and the
    // lease would never be what decides. The feedback has no applied_at, so it is still
    // outstanding.
    task.triaged_at = at();
    task.feedback.push_back(models::Feedback{.stage = TaskStage::Backlog, .given_at = at()});
    put(task);
    lease_on(task, JobKind::Triage, other, at());
    // Running, and so refused, both soon after the lease's date and after a clock jumped past it.
    for (auto now : {at(30s), at(2h)}) {
        auto state = engine->agent_state(load(task));
        // Two layers to check before the double dereference below: the call succeeded, and it
        // found a state to report.
        ASSERT_TRUE(state && *state);
        EXPECT_TRUE(std::holds_alternative<models::AgentState::Running>((*state)->value));
        auto refused = engine->restart(project.id, task.id, now);
        ASSERT_FALSE(refused);
        EXPECT_EQ(
            refused.error().text(),
            fmt::format("the agent is working on task {}; wait for its run to end", task.id.short_form()));
    }
    // The restart below uses the same at(2h) that was just refused in the loop, so it's the lapsed
    // lease that lets it through, not the later time.
    lapse_leases();
    auto restarted = engine->restart(project.id, task.id, at(2h));
    ASSERT_TRUE(restarted) << restarted.error().text();
    EXPECT_FALSE(restarted->triaged_at);
    EXPECT_TRUE(restarted->feedback.empty());
}

// Every step done, the build needs nothing for the moment, yet its agent is still in the worktree: a
// restart, which clears that worktree, waits while the build's lease is fresh, judged as claims judge
// it: a clock that jumped past the lease's dates doesn't make it stale, only standing unchanged does.
TEST_F(RetryingTest, RestartWaitsForALiveBuildWithNothingLeftToBuild) {
    models::Task task = task_for(JobKind::Build);
    auto info = engine->create_worktree(project, task);
    ASSERT_TRUE(info) << info.error().text();
    task.worktree = *info;
    // std::get throws if the entry holds another alternative, so this relies on task_for giving a
    // build task a plan whose first entry is a WorkItem.
    std::get<models::WorkItem>(task.plan->entries[0].value).status = models::ItemStatus::Done;
    put(task);
    lease_on(task, JobKind::Build, other, at());
    const auto working =
        fmt::format("the agent is working on task {}; wait for its run to end", task.id.short_form());
    for (auto now : {at(30s), at(2h)}) {
        auto refused = engine->restart(project.id, task.id, now);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().text(), working);
        EXPECT_TRUE(std::filesystem::exists(info->path));
    }
    lapse_leases();
    EXPECT_TRUE(engine->restart(project.id, task.id, at(2h)));
}

TEST_F(RetryingTest, RestartingPlanningForgetsOnlyThatStagesConversation) {
    models::Task task = task_for(JobKind::Plan);
    task.plan = models::Plan::with_entries("Do it", {models::PlanEntry::detailed_step("One", "")});
    task.revision_requested = "shorter";
    // Entries of both stages are mixed here and in the lists below, so that clearing too much
    // shows as well as clearing too little: of three questions only the Backlog one stays, and the
    // Planning ones go whether answered or open.
    task.questions = {
        models::AgentQuestion{.stage = TaskStage::Backlog, .question = "triage?"},
        models::AgentQuestion{.stage = TaskStage::Planning, .question = "answered?", .answer = "yes"},
        models::AgentQuestion{.stage = TaskStage::Planning, .question = "open?"},
    };
    task.feedback = {models::Feedback{.stage = TaskStage::Backlog, .given_at = at(), .applied_at = at()},
                     models::Feedback{.stage = TaskStage::Planning, .given_at = at(), .applied_at = at()}};
    task.sessions = {models::AgentSession{.kind = JobKind::Triage, .id = "t"},
                     models::AgentSession{.kind = JobKind::Plan, .id = "p"}};
    task.agent_failure = AgentFailure{TaskStage::Planning, "broke", at()};
    // Unlike a retry, which keeps the failure it sets aside, a restart drops both the current
    // failure and the earlier one.
    task.retried_failure = AgentFailure{TaskStage::Planning, "earlier", at()};
    put(task);

    auto restarted = engine->restart(project.id, task.id, at(1min));
    ASSERT_TRUE(restarted) << restarted.error().text();
    EXPECT_EQ(restarted->stage, TaskStage::Planning);
    EXPECT_FALSE(restarted->plan);
    EXPECT_FALSE(restarted->revision_requested);
    ASSERT_EQ(restarted->questions.size(), 1u);
    EXPECT_EQ(restarted->questions[0].question, "triage?");
    ASSERT_EQ(restarted->feedback.size(), 1u);
    EXPECT_EQ(restarted->feedback[0].stage, TaskStage::Backlog);
    ASSERT_EQ(restarted->sessions.size(), 1u);
    EXPECT_EQ(restarted->sessions[0].kind, JobKind::Triage);
    EXPECT_FALSE(restarted->agent_failure);
    EXPECT_FALSE(restarted->retried_failure);
    EXPECT_EQ(load(task), *restarted);
    EXPECT_EQ(models::Job::for_task(*restarted, {})->kind, JobKind::Plan);
}

TEST_F(RetryingTest, RestartingABuildStartsOverInANewWorktree) {
    models::Task task = task_for(JobKind::Build);
    auto info = engine->create_worktree(project, task);
    ASSERT_TRUE(info) << info.error().text();
    task.worktree = *info;
    // Committed, not just written, so the file's absence later shows that the new worktree doesn't
    // carry over the old one's commits either.
    repo.write("cart.txt", "cart\n", info->path);
    repo.commit("Cart", info->path);
    std::get<models::WorkItem>(task.plan->entries[0].value).status = models::ItemStatus::Done;
    models::ProposedSetting no_code;
    no_code.change = models::SettingChange{models::SettingChange::Variable{"MODE", "test"}};
    no_code.marked = true;
    no_code.state = models::SettingApplied{at()};
    task.plan->setting_changes.push_back(no_code);
    // The same change stands in the plan as applied and in the overlay. The restart puts the work
    // item back to Pending but must keep this overlay entry.
    task.overlay.push_back({.change = no_code.change, .at = at()});
    task.questions = {models::AgentQuestion{.stage = TaskStage::Building, .question = "build?"}};
    task.feedback = {models::Feedback{.stage = TaskStage::Building, .given_at = at()}};
    task.sessions = {models::AgentSession{.kind = JobKind::Plan, .id = "p"},
                     models::AgentSession{.kind = JobKind::Build, .id = "b"}};
    put(task);

    auto restarted = engine->restart(project.id, task.id, at(1min));
    ASSERT_TRUE(restarted) << restarted.error().text();
    EXPECT_EQ(restarted->stage, TaskStage::Building);
    ASSERT_TRUE(restarted->worktree);
    // README.md proves that the new worktree was really filled; without it, an empty directory
    // would also pass the check that cart.txt is gone.
    EXPECT_TRUE(std::filesystem::exists(restarted->worktree->path / "README.md"));
    EXPECT_FALSE(std::filesystem::exists(restarted->worktree->path / "cart.txt"));
    EXPECT_EQ(std::get<models::WorkItem>(restarted->plan->entries[0].value).status,
              models::ItemStatus::Pending);
    ASSERT_EQ(restarted->overlay.size(), 1u);
    EXPECT_EQ(restarted->overlay[0].change, no_code.change);
    EXPECT_TRUE(restarted->questions.empty());
    EXPECT_TRUE(restarted->feedback.empty());
    // Only the Build session goes. The Plan session belongs to a stage that isn't being restarted,
    // just as the plan itself stays.
    ASSERT_EQ(restarted->sessions.size(), 1u);
    EXPECT_EQ(restarted->sessions[0].kind, JobKind::Plan);
    EXPECT_EQ(load(task), *restarted);
}

}  // namespace
}  // namespace tolvane::testing
