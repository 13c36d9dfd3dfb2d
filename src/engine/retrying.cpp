// The user's ways to unstick or redo an agent's work on a task: retry a failed agent, skip triage,
// start the current stage over. The job that follows comes from the ordinary job rules.

#include <algorithm>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "models/dependencies.hpp"
#include "models/handover.hpp"
#include "models/job.hpp"
#include "models/lease.hpp"
#include "try.hpp"

namespace tolvane::engine {

using models::Task;
using models::TaskStage;

// Moves the failure aside so that the stage no longer counts as failed. A failure left from
// another stage doesn't qualify, nor does a task without one.
Result<Task> Engine::retry_agent(const models::ProjectId& project, const models::TaskId& id,
                                 models::Timestamp now) const {
    return update_task(project, id, now, [&](Task& task) -> Result<Task> {
        if (!task.agent_failure || task.agent_failure->stage != task.stage)
            return std::unexpected(EngineError::agent_not_failed(task.id));
        // The exchange empties `agent_failure` as it fills `retried_failure`, so a second retry is
        // refused until a new failure is recorded.
        task.retried_failure = std::exchange(task.agent_failure, std::nullopt);
        return task;
    });
}

Result<Task> Engine::skip_triage(const models::ProjectId& project, const models::TaskId& id,
                                 models::Timestamp now) const {
    return update_task(project, id, now, [&](Task& task) -> Result<Task> {
        // Only a Backlog task without a triage time is waiting; setting the time is all that
        // skipping takes.
        if (task.stage != TaskStage::Backlog || task.triaged_at)
            return std::unexpected(EngineError::not_waiting_for_triage(task.id));
        task.triaged_at = now;
        return task;
    });
}

// Works in three passes: refuse stages with nothing to redo, refuse while an agent is at work, and
// only then clear what the stage produced. Keep the refusals ahead of the clearing, since clearing
// a build touches more than the task record.
Result<Task> Engine::restart(const models::ProjectId& project, const models::TaskId& id,
                             models::Timestamp now) const {
    return update_task(project, id, now, [&](Task& task, StoreWriter& writer) -> Result<Task> {
        switch (task.stage) {
            case TaskStage::Backlog:
                if (!task.triaged_at) return std::unexpected(EngineError::not_triaged(task.id));
                break;
            case TaskStage::Planning:
                if (!task.plan) return std::unexpected(EngineError::no_plan_to_restart(task.id));
                break;
            case TaskStage::Building:
                break;
            case TaskStage::Merging:
            case TaskStage::Done:
            case TaskStage::Cancelled:
                return std::unexpected(EngineError::nothing_to_restart(task.id, task.stage));
        }

        auto state = TRY(agent_state(task));
        if (state && std::holds_alternative<models::AgentState::Running>(state->value))
            return std::unexpected(EngineError::agent_running(task.id));
        // A worker may hold the stage's job while the task, for the moment, needs nothing of it (a build
        // with every step done): its agent is still in the worktree that a restart would clear.
        auto lease = TRY_AS(store_->load_lease(project, id), EngineError::store);
        // The lease blocks a restart only when all of these hold: it isn't stopping, it was seen
        // recently, and its job belongs to the current stage. A lease on a planning job doesn't
        // hold up a Building task.
        if (lease && !lease->stopping && seen_fresh(*lease) && models::stage_of(lease->kind) == task.stage)
            return std::unexpected(EngineError::agent_running(task.id));

        switch (task.stage) {
            case TaskStage::Backlog:
                // Without a triage time the task counts as untriaged again, the same condition
                // `skip_triage` tests.
                task.triaged_at.reset();
                break;
            case TaskStage::Planning:
                task.plan.reset();
                task.revision_requested.reset();
                break;
            case TaskStage::Building: {
                // The old implementation goes first, then the settings that need no code are
                // applied afresh, and the new worktree is created last, from the task as it then
                // stands.
                TRY(clear_implementation(task, writer));
                task.apply_settings_needing_no_code(now);
                auto loaded = TRY(load_project(project, &writer));
                auto worktree = TRY_AS(create_worktree(loaded, task), EngineError::git);
                task.worktree = std::move(worktree);
                break;
            }
            // The first switch has already returned for the remaining stages.
            default:
                break;
        }

        // Only records of the restarted stage go. Restarting Building keeps the questions,
        // feedback and sessions from Planning.
        const TaskStage stage = task.stage;
        std::erase_if(task.questions, [&](const models::AgentQuestion& q) { return q.stage == stage; });
        std::erase_if(task.feedback, [&](const models::Feedback& f) { return f.stage == stage; });
        std::erase_if(task.sessions,
                      [&](const models::AgentSession& s) { return models::stage_of(s.kind) == stage; });
        // Both failure records go, whichever stage they came from.
        task.agent_failure.reset();
        task.retried_failure.reset();
        return task;
    });
}

}  // namespace tolvane::engine
