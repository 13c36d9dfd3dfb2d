/*
 * Runs jobs to their end and checks what the engine leaves on the task. A test takes a lease for a
 * worker, may change the stored task as the agent or the user would, then hands finish_job an
 * outcome and looks at the returned task, the stored one, the lease and the next pending job. The
 * lease has to come first, as an outcome from a worker that doesn't hold it changes nothing. Times
 * are offsets from at(), where the lease starts; the finish comes a minute later by default, so
 * at(30s) lies within the run and at() - 1min before it.
 */
#include <gtest/gtest.h>

#include "engine/jobs.hpp"
#include "engine/jobs_fixture.hpp"
#include "models/feedback.hpp"
#include "models/question.hpp"

namespace tolvane::testing {
namespace {

using models::JobKind;
using models::JobOutcome;
using models::TaskStage;

// claim and finish both act as `worker`, so a test that calls the two finishes under its own
// lease. To finish under somebody else's, take the lease with lease_on instead of claim.
class FinishingTest : public JobsTest {
  protected:
    // Claims the task's job for `worker` and gives it.
    models::Job claim(const models::Task& task) {
        models::Job job = job_of(task);
        // The lease starts at at(). Feedback and answers count as sent before or during the run by
        // comparison with this moment.
        lease_on(task, job.kind, worker, at());
        return job;
    }
    // Turns an engine error into an exception, so a test that gets a task back knows finish_job
    // itself succeeded, also where the task was failed. The default time explains the at(1min) in
    // the expected failures and handovers.
    models::Task finish(const models::Job& job, JobOutcome outcome, models::Timestamp now = at(1min)) {
        auto finished = engine->finish_job(job, worker, outcome, now);
        if (!finished) throw std::runtime_error(finished.error().text());
        return *finished;
    }
    // A marked change with no state set, which a build still has to apply; a test closes it by
    // giving it a SettingApplied state.
    static models::ProposedSetting variable(std::string name) {
        models::ProposedSetting setting;
        setting.change = models::SettingChange{models::SettingChange::Variable{std::move(name), "1"}};
        setting.marked = true;
        return setting;
    }
};

// Succeeded is only the agent's claim. The engine looks for a plan on the task, and without one
// records a failure instead of a handover.
TEST_F(FinishingTest, APlanRunWithoutAPlanFails) {
    models::Task task = task_for(JobKind::Plan);
    // Starts above zero, so that the zero expected below shows a reset and not a default.
    task.restarts = 2;
    put(task);
    models::Job job = claim(task);
    models::Task after = finish(job, JobOutcome{JobOutcome::Succeeded{}});
    EXPECT_FALSE(lease_of(task));
    ASSERT_TRUE(after.agent_failure);
    EXPECT_EQ(
        *after.agent_failure,
        (models::AgentFailure{TaskStage::Planning, "the agent finished without proposing a plan", at(1min)}));
    EXPECT_EQ(after.restarts, 0u);
    // The returned task has to equal the stored one, or a caller would go on with a state that was
    // never saved.
    EXPECT_EQ(load(task), after);
}

// Feedback the user sends while a run is under way may come after the agent's last turn: the task isn't
// failed for it, and the next run takes it in. Feedback from before the run still fails an agent that
// finished without taking it in.
TEST_F(FinishingTest, FeedbackSentDuringTheRunIsLeftForTheNextRun) {
    struct Case {
        const char* name;
        // Held against the lease's start at at(). The very same instant still counts as before the
        // run, so the agent is expected to have taken that feedback in; 30 seconds later it isn't.
        models::Timestamp given;
        bool fails;
    } cases[] = {
        {"sent before the run started", at() - 1min, true},
        {"sent as the run started", at(), true},
        {"sent while it ran", at(30s), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        models::Task task = task_for(JobKind::Plan);
        models::Job job = claim(task);
        // Loaded again after the claim, so that the put below builds on what is stored by then.
        task = load(task);
        task.plan = models::Plan::with_entries("Do it", {models::PlanEntry::detailed_step("One", "")});
        // The plan and plan_seen are the same in each case, so the result turns on the feedback's
        // time alone.
        task.plan_seen = task.plan;
        task.feedback.push_back(
            models::Feedback{.stage = TaskStage::Planning,
                             .given_at = c.given,
                             .applied_at = std::nullopt,
                             .items = {models::WorkItem::about("Shorter", std::nullopt)}});
        put(task);
        models::Task after = finish(job, JobOutcome{JobOutcome::Succeeded{}});
        EXPECT_FALSE(lease_of(task));
        EXPECT_EQ(after.agent_failure.has_value(), c.fails);
        if (c.fails) {
            // The same text as for no plan at all: a plan that leaves earlier feedback unapplied
            // doesn't count as proposed.
            EXPECT_EQ(after.agent_failure->error, "the agent finished without proposing a plan");
            continue;
        }
        EXPECT_EQ(after.handovers.size(), 1u) << "the plan it proposed is handed over";
        // The result wraps an optional, hence the double test: the first part rules out an error,
        // the second that there is no job to run.
        auto pending = engine->pending_job(after);
        ASSERT_TRUE(pending && *pending);
        EXPECT_EQ((*pending)->kind, JobKind::Plan) << "the next run takes the feedback in";
        EXPECT_EQ(load(task), after);
    }
}

// A build that asks the user a question ends its turn; answered before the run has ended, the answer is
// for the next run, not a build that stopped with its steps left.
TEST_F(FinishingTest, AQuestionAnsweredDuringTheRunIsLeftForTheNextRun) {
    struct Case {
        const char* name;
        // Only the time of the answer varies. The question was asked two minutes before the lease
        // in both cases, so its own time can't be what decides.
        models::Timestamp answered;
        bool fails;
    } cases[] = {
        {"answered before the run started", at() - 1min, true},
        {"answered while it ran", at(30s), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        models::Task task = task_for(JobKind::Build, c.name);
        models::Job job = claim(task);
        task = load(task);
        task.questions.push_back(models::AgentQuestion{.stage = TaskStage::Building,
                                                       .question = "Tabs or spaces?",
                                                       .asked_at = at() - 2min,
                                                       .answer = "Tabs",
                                                       .answered_at = c.answered});
        put(task);
        // The plan still has an open step in both cases. An answer from before the run leaves the
        // agent no excuse for it; one given at at(30s) does, since the agent may have ended its
        // turn to wait for it.
        models::Task after = finish(job, JobOutcome{JobOutcome::Succeeded{}});
        EXPECT_FALSE(lease_of(task));
        EXPECT_EQ(after.agent_failure.has_value(), c.fails);
        if (c.fails) {
            EXPECT_EQ(after.agent_failure->error, "the agent finished with plan steps left");
            continue;
        }
        auto pending = engine->pending_job(after);
        ASSERT_TRUE(pending && *pending);
        EXPECT_EQ((*pending)->kind, JobKind::Build) << "the next run brings the answer";
    }
}

TEST_F(FinishingTest, AFinishedBuildLeavesAHandoverAndClearsTheFailure) {
    models::Task task = task_for(JobKind::Build);
    models::Job job = claim(task);
    task = load(task);
    // std::get throws unless the entry holds a WorkItem, so the fixture's build plan has to begin
    // with a step. With this one done, no step is left and the run counts as finished.
    std::get<models::WorkItem>(task.plan->entries[0].value).status = models::ItemStatus::Done;
    task.build_summary = "Cart added";
    task.build_caveats = {"No tests for refunds"};
    // Traces of an earlier failure and restart. A successful finish has to wipe both, or they
    // would count against the next run.
    task.retried_failure = models::AgentFailure{TaskStage::Building, "earlier", at()};
    task.restarts = 1;
    put(task);

    models::Task after = finish(job, JobOutcome{JobOutcome::Succeeded{}});
    ASSERT_EQ(after.handovers.size(), 1u);
    // The build's summary and caveats move into the handover. The plan stays empty here, unlike in
    // a Planning handover, which carries the plan itself.
    EXPECT_EQ(after.handovers[0], (models::Handover{.stage = TaskStage::Building,
                                                    .at = at(1min),
                                                    .summary = "Cart added",
                                                    .caveats = {"No tests for refunds"},
                                                    .plan = std::nullopt}));
    EXPECT_FALSE(after.agent_failure);
    EXPECT_FALSE(after.retried_failure);
    EXPECT_EQ(after.restarts, 0u);
    EXPECT_EQ(after.updated_at, at(1min));
    EXPECT_EQ(load(task), after);
}

TEST_F(FinishingTest, APlanRunThatProposedAPlanHandsItOver) {
    models::Task task = task_for(JobKind::Plan);
    models::Job job = claim(task);
    task = load(task);
    // Put on the task after the claim, the way an agent proposes a plan while it runs. Its
    // summary, "Do it", becomes the handover's summary.
    task.plan = models::Plan::with_entries("Do it", {models::PlanEntry::detailed_step("One", "")});
    put(task);
    models::Task after = finish(job, JobOutcome{JobOutcome::Succeeded{}});
    ASSERT_EQ(after.handovers.size(), 1u);
    EXPECT_EQ(after.handovers[0].stage, TaskStage::Planning);
    EXPECT_EQ(after.handovers[0].summary, "Do it");
    EXPECT_EQ(after.handovers[0].plan, task.plan);
}

TEST_F(FinishingTest, ABuildLeftWithOpenWorkSaysWhat) {
    struct Case {
        const char* name;
        // True leaves the change unapplied. The text counts places from 1 and includes the applied
        // ones, so {false, true, false, true} is reported as 2 and 4.
        std::vector<bool> open_settings;  // marked proposed changes, by place
        bool step_open;
        bool feedback_open;
        const char* text;
    };
    // The third case leaves both setting change 1 and a step open, and the text names only the
    // steps: open steps are reported ahead of settings.
    const Case cases[] = {
        {"two settings",
         {false, true, false, true},
         false,
         false,
         "the agent finished with setting changes 2 and 4 still to apply"},
        {"one setting",
         {false, true},
         false,
         false,
         "the agent finished with setting change 2 still to apply"},
        {"a step", {true}, true, false, "the agent finished with plan steps left"},
        {"feedback", {}, false, true, "the agent finished with feedback left"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        models::Task task = task_for(JobKind::Build, c.name);
        auto& step = std::get<models::WorkItem>(task.plan->entries[0].value);
        if (!c.step_open) step.status = models::ItemStatus::Done;
        for (bool open : c.open_settings) {
            auto setting = variable("A");
            if (!open) setting.state = models::SettingApplied{at()};
            task.plan->setting_changes.push_back(setting);
        }
        // Given at the very start of the lease, which still counts as before the run. A later time
        // would leave the feedback for the next run and the build wouldn't fail for it.
        if (c.feedback_open) {
            task.feedback.push_back(models::Feedback{
                .stage = TaskStage::Building, .given_at = at(), .items = {models::WorkItem{.title = "Fix"}}});
        }
        put(task);
        models::Job job = claim(task);
        models::Task after = finish(job, JobOutcome{JobOutcome::Succeeded{}});
        ASSERT_TRUE(after.agent_failure);
        EXPECT_EQ(after.agent_failure->error, c.text);
        // Asked about the finished task, unfinished_work gives the text finish_job recorded:
        // recording the failure closes none of the open work.
        EXPECT_EQ(engine::jobs::unfinished_work(after, JobKind::Build), c.text);
    }
}

TEST_F(FinishingTest, StartingAgainIsCountedUntilTheFourthBecomesAFailure) {
    models::Task task = task_for(JobKind::Triage);
    const std::uint32_t expected[] = {1, 2, 3};
    for (std::uint32_t restarts : expected) {
        // Each finish gives the lease up, so each round claims anew. `task` is never reloaded; the
        // count grows in the stored task, as finish_job is given only the job.
        models::Task after = finish(claim(task), JobOutcome{JobOutcome::StartAgain{}});
        EXPECT_EQ(after.restarts, restarts);
        EXPECT_FALSE(after.agent_failure);
    }
    // The stored count is 3 by now, so this restart becomes a failure and the count goes back to
    // 0. The text says 3, the restarts that were let through, not 4.
    models::Task after = finish(claim(task), JobOutcome{JobOutcome::StartAgain{}});
    EXPECT_EQ(after.restarts, 0u);
    ASSERT_TRUE(after.agent_failure);
    EXPECT_EQ(
        after.agent_failure->error,
        "the agent started over 3 times without finishing anything: each run ended to have its services or "
        "settings put in place");
}

TEST_F(FinishingTest, ATriageThatLeftFeedbackUnappliedIsTriagedAndFailed) {
    models::Task task = task_for(JobKind::Triage);
    // Has no applied_at, so it is still open when the run ends.
    task.feedback.push_back(models::Feedback{.stage = TaskStage::Backlog, .given_at = at()});
    put(task);
    models::Task after = finish(claim(task), JobOutcome{JobOutcome::Succeeded{}});
    // The triage is stamped although the run failed. A missing size is treated differently: it
    // leaves triaged_at unset.
    EXPECT_EQ(after.triaged_at, at(1min));
    ASSERT_TRUE(after.agent_failure);
    EXPECT_EQ(after.agent_failure->error, "the agent finished without triaging the task");
}

TEST_F(FinishingTest, ATriageTurnThatEndedWithoutASizeFailsAndLeavesTheTaskUntriaged) {
    struct Case {
        const char* name;
        std::optional<models::Size> estimate;
        bool triaged;
    };
    const Case cases[] = {
        {"no size", std::nullopt, false},
        {"sized", models::Size::Medium, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        models::Task task = task_for(JobKind::Triage, c.name);
        models::Job job = claim(task);
        task = load(task);
        // Set in both cases, so that the size task_for may have given the task plays no part.
        task.estimate = c.estimate;
        put(task);
        models::Task after = finish(job, JobOutcome{JobOutcome::Succeeded{}});
        EXPECT_EQ(after.triaged_at.has_value(), c.triaged);
        if (c.triaged) {
            EXPECT_FALSE(after.agent_failure);
        } else {
            ASSERT_TRUE(after.agent_failure);
            EXPECT_EQ(
                *after.agent_failure,
                (models::AgentFailure{TaskStage::Backlog,
                                      "the agent finished without estimating the task's size", at(1min)}));
        }
        EXPECT_EQ(load(task), after);
        EXPECT_FALSE(lease_of(task));
    }
}

TEST_F(FinishingTest, AFailedRunRecordsItsText) {
    models::Task task = task_for(JobKind::Resolve);
    models::Task after = finish(claim(task), JobOutcome{JobOutcome::Failed{"the agent crashed"}});
    // The outcome's text is recorded word for word, and a Resolve job's failure is filed under the
    // Merging stage.
    EXPECT_EQ(*after.agent_failure,
              (models::AgentFailure{TaskStage::Merging, "the agent crashed", at(1min)}));
}

TEST_F(FinishingTest, AResolveWithoutConflictEndsTheMergeFix) {
    models::Task task = task_for(JobKind::Resolve);
    models::Task after = finish(claim(task), JobOutcome{JobOutcome::Succeeded{}});
    EXPECT_FALSE(after.fixing_merge);
    EXPECT_FALSE(after.agent_failure);
    // The flag has to be gone from the store too, not just from the returned copy.
    EXPECT_FALSE(load(task).fixing_merge);
}

TEST_F(FinishingTest, OnlyTheLeaseGoesWhenTheOutcomeNoLongerCounts) {
    struct Case {
        const char* name;
        JobOutcome outcome;
        bool moved;
        bool asked;
    };
    const Case cases[] = {
        {"stopped", JobOutcome{JobOutcome::Stopped{}}, false, false},
        {"usage limited", JobOutcome{JobOutcome::UsageLimited{at(2h)}}, false, false},
        {"moved back", JobOutcome{JobOutcome::Failed{"x"}}, true, false},
        {"asked", JobOutcome{JobOutcome::Succeeded{}}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        models::Task task = task_for(JobKind::Build, c.name);
        models::Job job = claim(task);
        // Changed after the claim, so the lease belongs to a build while the task is already back
        // in Planning. The failure of that build must not land on it.
        if (c.moved) task.stage = TaskStage::Planning;
        // A question without an answer: the agent stopped to wait for the user, so its open steps
        // don't make the run a failure and no handover is made.
        if (c.asked)
            task.questions.push_back(models::AgentQuestion{.stage = TaskStage::Building, .question = "?"});
        put(task);
        models::Task after = finish(job, c.outcome);
        // Comparing whole tasks covers updated_at as well, so a finish that doesn't count mustn't
        // even stamp the time.
        EXPECT_EQ(after, task);
        EXPECT_EQ(load(task), task);
        EXPECT_FALSE(lease_of(task));
    }
}

TEST_F(FinishingTest, AnotherWorkersLeaseIsLeftAlone) {
    models::Task task = task_for(JobKind::Plan);
    models::Job job = job_of(task);
    // Taken for `other`, while finish reports as `worker`. claim can't be used here, as it would
    // lease the job to `worker`.
    models::Lease theirs = lease_on(task, JobKind::Plan, other, at());
    models::Task after = finish(job, JobOutcome{JobOutcome::Failed{"x"}});
    // finish would have thrown on an error, so a lost lease is no error: the caller gets the task
    // as it stands and the Failed outcome is dropped.
    EXPECT_EQ(after, task);
    EXPECT_EQ(lease_of(task), theirs);
    EXPECT_FALSE(load(task).agent_failure);
}

}  // namespace
}  // namespace tolvane::testing
