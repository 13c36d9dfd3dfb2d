/*
 * Records the agent's results on its job's task: finished items, a proposed plan, and the steps
 * changed for a feedback item. Each function first compares the task's stage with the one the
 * job's kind works in, so a report for a task that has moved on gets the `moved_on` error. The
 * plan and the steps are checked and set inside the callback given to `update_task`, on the task
 * it hands over.
 */
#include "agent/tools/job_reports.hpp"

#include <vector>

#include "models/design.hpp"
#include "models/handover.hpp"

namespace tolvane::agent::tools {

using engine::EngineError;

engine::Result<engine::ItemOutcome> finish_job_item(const engine::Engine& engine, const models::Job& job,
                                                    const models::ItemId& item,
                                                    const models::ItemOutcome& finish,
                                                    models::Timestamp now) {
    // Loaded for the stage check alone; the finishing below goes by IDs and gets none of this
    // copy.
    auto task = engine.store().load_task(job.project_id, job.task_id);
    if (!task) return std::unexpected(EngineError::store(std::move(task.error())));
    if (task->stage != models::stage_of(job.kind))
        return std::unexpected(EngineError::moved_on(task->id, task->stage));
    return engine.finish_item(job.project_id, job.task_id, item, finish, now);
}

engine::Result<models::Task> propose_job_plan(const engine::Engine& engine, const models::Job& job,
                                              models::Plan plan, models::Timestamp now) {
    return engine.update_task(
        job.project_id, job.task_id, now, [&](models::Task& t) -> engine::Result<models::Task> {
            if (t.stage != models::stage_of(job.kind))
                return std::unexpected(EngineError::moved_on(t.id, t.stage));
            if (plan.step_count() == 0)
                return std::unexpected(
                    EngineError::plan(models::PlanError::of(models::PlanError::Kind::NoSteps)));
            // Runs before `set_plan`, as the plan is moved away there and its designs, decisions
            // and demonstrations can't be relied on afterwards.
            auto designs = models::check_designs(plan.designs, plan.decisions, plan.demonstrations.size());
            if (!designs) return std::unexpected(EngineError::design(std::move(designs.error())));
            auto set = t.set_plan(std::move(plan), now);
            if (!set) return std::unexpected(EngineError::plan(std::move(set.error())));
            return t;
        });
}

engine::Result<models::Task> note_item_steps(const engine::Engine& engine, const models::Job& job,
                                             std::uint64_t feedback_item, std::vector<std::uint64_t> steps,
                                             models::Timestamp now) {
    return engine.update_task(
        job.project_id, job.task_id, now, [&](models::Task& t) -> engine::Result<models::Task> {
            if (t.stage != models::stage_of(job.kind))
                return std::unexpected(EngineError::moved_on(t.id, t.stage));
            // Points into `t`, so setting the steps below changes the task that is returned.
            auto* item = t.item_mut(models::ItemId::feedback_item(feedback_item));
            if (!item) {
                auto missing = models::PlanError::of(models::PlanError::Kind::NoSuchFeedbackItem);
                // Asking for F5 on a task with three feedback items gives number 5 and count 3.
                missing.number = feedback_item;
                missing.count = t.feedback_items().size();
                return std::unexpected(EngineError::plan(std::move(missing)));
            }
            // Replaces the list rather than adding to it: noting [2] and then [4] leaves [4].
            item->steps = std::move(steps);
            return t;
        });
}

}  // namespace tolvane::agent::tools
