// The end of a job's run: its outcome lands on the task once, for the worker that still held its lease.

#include <algorithm>

#include "engine.hpp"
#include "engine/jobs.hpp"
#include "models/feedback.hpp"
#include "models/handover.hpp"
#include "models/job.hpp"
#include "models/question.hpp"
#include "models/task.hpp"
#include "try.hpp"

namespace tolvane::engine {

using models::Job;
using models::JobKind;
using models::JobOutcome;
using models::Task;

namespace {

// Runs in a row that may ask to start over before the task is failed.
constexpr std::uint32_t MAX_RESTARTS = 3;

EngineError store_error(persistence::store::StoreError error) {
    return EngineError::store(std::move(error));
}

}  // namespace

Result<Task> Engine::finish_job(const Job& job, const models::WorkerId& worker, const JobOutcome& outcome,
                                models::Timestamp now) const {
    auto writer = TRY_AS(store_->writer(), store_error);
    auto loaded = TRY_AS(store_->load_task(job.project_id, job.task_id), store_error);
    Task task = std::move(loaded);
    auto lease = TRY_AS(store_->load_lease(job.project_id, job.task_id), store_error);

    // Taken over or released meanwhile: this run's outcome no longer counts.
    if (!lease || lease->kind != job.kind || lease->worker != worker) return task;
    TRY_AS(writer->delete_lease(job.project_id, job.task_id), store_error);
    if (task.stage != models::stage_of(job.kind) || task.open_question()) return task;

    auto save = [&](Task& t) -> Result<Task> {
        t.retried_failure.reset();
        t.updated_at = now;
        TRY_AS(writer->save_task(t), store_error);
        return t;
    };
    auto fail = [&](std::string text) -> Result<Task> {
        task.restarts = 0;
        task.agent_failure = models::AgentFailure{.stage = task.stage, .error = std::move(text), .at = now};
        return save(task);
    };

    if (std::holds_alternative<JobOutcome::Stopped>(outcome.value) ||
        std::holds_alternative<JobOutcome::UsageLimited>(outcome.value))
        return task;
    if (std::holds_alternative<JobOutcome::StartAgain>(outcome.value)) {
        if (task.restarts < MAX_RESTARTS) {
            ++task.restarts;
            TRY_AS(writer->save_task(task), store_error);
            return task;
        }
        return fail(
            fmt::format("the agent started over {} times without finishing anything: each run ended to "
                        "have its services or settings put in place",
                        MAX_RESTARTS));
    }
    if (const auto* failed = std::get_if<JobOutcome::Failed>(&outcome.value)) return fail(failed->error);

    const auto triaged_before = task.triaged_at;
    if (job.kind == JobKind::Triage) task.triaged_at = now;
    if (job.kind == JobKind::Resolve && task.stage == models::TaskStage::Merging && !task.conflict)
        task.fixing_merge = false;
    auto pending = TRY(pending_job(task));
    // What the user sent while the run was under way (feedback, or the answer to the agent's question) may
    // have come after the agent's last turn, too late for it to see: the task is left for the next run to
    // take it in rather than failed for work never shown.
    const auto started = lease->started_at;
    const bool fed_during_run =
        std::any_of(task.feedback.begin(), task.feedback.end(),
                    [&](const auto& batch) {
                        return batch.is_unapplied() && batch.stage == task.stage && batch.given_at > started;
                    }) ||
        std::any_of(task.questions.begin(), task.questions.end(), [&](const auto& question) {
            return question.stage == task.stage && question.answered_at && *question.answered_at > started;
        });
    if (pending && pending->kind == job.kind && !fed_during_run)
        return fail(jobs::unfinished_work(task, job.kind));
    // The size is what triage must leave behind: a turn that ended without it (a reply cut short reads
    // as a finished turn) did not triage the task, which stays as it was so that retrying triages it.
    if (job.kind == JobKind::Triage && !task.estimate) {
        task.triaged_at = triaged_before;
        return fail("the agent finished without estimating the task's size");
    }

    if (job.kind == JobKind::Plan) {
        task.handovers.push_back(models::Handover{
            .stage = models::TaskStage::Planning,
            .at = now,
            .summary = task.plan ? std::optional<std::string>(task.plan->summary) : std::nullopt,
            .caveats = {},
            .plan = task.plan});
    } else if (job.kind == JobKind::Build) {
        task.handovers.push_back(models::Handover{.stage = models::TaskStage::Building,
                                                  .at = now,
                                                  .summary = task.build_summary,
                                                  .caveats = task.build_caveats,
                                                  .plan = std::nullopt});
    }
    // The merge has saved what it changed itself.
    if (job.kind == JobKind::Merge && !task.retried_failure) return task;
    task.restarts = 0;
    task.agent_failure.reset();
    return save(task);
}

}  // namespace tolvane::engine
