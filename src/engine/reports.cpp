// What agents and the agent runner report while a job runs. Each report first makes sure the task is
// still in the stage its job was for, so that a late report from an agent whose task moved on changes
// nothing.

#include <algorithm>
#include <string>
#include <utility>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "engine/items.hpp"
#include "engine/jobs.hpp"
#include "models/design.hpp"
#include "models/text.hpp"
#include "try.hpp"

namespace tolvane::engine {

namespace {

using models::Task;

// Compares stages, not job kinds, so a report passes as long as its kind maps to the stage the
// task is in now. The error carries that current stage, which tells the caller where the task
// went.
Result<void> still_in_stage(const Task& task, models::JobKind kind) {
    if (task.stage != models::stage_of(kind))
        return std::unexpected(EngineError::moved_on(task.id, task.stage));
    return {};
}

}  // namespace

Result<void> Engine::keep_session(const models::ProjectId& project, const models::TaskId& task_id,
                                  models::JobKind kind, std::optional<models::AgentSession> session) const {
    // The writer is obtained before the load and kept until the save, so the whole read, change
    // and write runs while it is held.
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto task = TRY_AS(store_->load_task(project, task_id), EngineError::store);
    // Dropping the kept session of this kind first leaves at most one per kind. With no session
    // given, the call simply forgets the old one, and that also happens when the task has already
    // left the stage.
    std::erase_if(task.sessions, [&](const models::AgentSession& kept) { return kept.kind == kind; });
    // A session reported after the task left the kind's stage would continue a conversation about
    // work that is over.
    if (session && task.stage == models::stage_of(kind)) task.sessions.push_back(std::move(*session));
    // Saved on both paths: a session that came too late is dropped without an error, but the
    // removal above is still stored.
    TRY_AS(writer->save_task(task), EngineError::store);
    return {};
}

// Checks the job's stage and the plan before opening the update, then stores the plan through
// `update_task`. The callback moves `plan` out of this frame, so it must run no more than once,
// and everything that reads `plan` here has to come before it.
Result<Task> Engine::propose_plan(const models::Job& job, models::Plan plan, models::Timestamp now) const {
    auto task = TRY_AS(store_->load_task(job.project_id, job.task_id), EngineError::store);
    TRY(still_in_stage(task, job.kind));
    if (plan.step_count() == 0)
        return std::unexpected(EngineError::plan(models::PlanError::of(models::PlanError::Kind::NoSteps)));
    // Takes only the number of demonstrations, not the list itself, along with the designs and
    // decisions.
    TRY_AS(models::check_designs(plan.designs, plan.decisions, plan.demonstrations.size()),
           EngineError::design);
    auto project = TRY_AS(store_->load_project(job.project_id), EngineError::store);
    // The plan and the critique it waits for are saved together: a run killed after the proposal still
    // leaves the plan job wanted, and the next run goes straight to the critique.
    return update_task(job.project_id, job.task_id, now, [&](Task& t) -> Result<Task> {
        TRY_AS(t.set_plan(std::move(plan), now), EngineError::plan);
        // Asked after `set_plan`, so the answer is based on the task with its new plan, not on the
        // one it replaces.
        t.critique_due = critique_wanted(project, t);
        // Comes last so that the growth is judged with both the plan and the critique flag in
        // place.
        TRY(within_job_growth(job, t));
        return t;
    });
}

// Records which plan steps answer a feedback item. The item is found by its position counted from
// 1 across every batch, and the new list replaces whatever steps it had.
Result<void> Engine::note_item_steps(const models::Job& job, std::uint64_t item,
                                     std::vector<std::uint64_t> steps, models::Timestamp now) const {
    auto seen = TRY_AS(store_->load_task(job.project_id, job.task_id), EngineError::store);
    TRY(still_in_stage(seen, job.kind));
    return update_task(job.project_id, job.task_id, now, [&](Task& task) -> Result<void> {
        models::WorkItem* found = nullptr;
        std::uint64_t count = 0;
        // The count runs on from one batch to the next and doesn't stop at a match. With batches
        // of 2 and 3 items, item 4 is the second item of the second batch, and `count` ends at 5.
        // Item 0 matches nothing, and item 6 is refused with 5 as the number there is.
        for (auto& batch : task.feedback)
            for (auto& entry : batch.items)
                if (++count == item) found = &entry;
        if (!found)
            return std::unexpected(EngineError::plan(
                models::PlanError::no_such(models::PlanError::Kind::NoSuchFeedbackItem, item, count)));
        found->steps = std::move(steps);
        TRY(within_job_growth(job, task));
        return {};
    });
}

Result<ItemOutcome> Engine::finish_job_item(const models::Job& job, const models::ItemId& item,
                                            const models::ItemOutcome& outcome, models::Timestamp now) const {
    auto task = TRY_AS(store_->load_task(job.project_id, job.task_id), EngineError::store);
    TRY(still_in_stage(task, job.kind));
    // If step 3 is next, finishing step 4 is refused with both numbers, while feedback item 4 goes
    // straight through. When no step is left to do, or there is no plan, this check passes and
    // `finish_item` decides.
    if (item.form == models::ItemId::Form::Step && task.plan) {
        // Steps are done in order; feedback items in any.
        if (auto next = task.plan->next_step(); next && next->first != item.number)
            return std::unexpected(EngineError::step_out_of_order(item.number, next->first));
    }
    return finish_item(job.project_id, job.task_id, item, outcome, now, &job);
}

Result<models::PresentedScreenshot> Engine::present_screenshot(const models::Job& job, std::string_view png,
                                                               std::string_view url,
                                                               Presentation presentation,
                                                               models::Timestamp now) const {
    // Trimmed and checked before the store is touched, so a caption of nothing but spaces costs no
    // load.
    std::string caption(models::trim(presentation.caption));
    if (caption.empty()) return std::unexpected(EngineError::blank("caption"));
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto task = TRY_AS(store_->load_task(job.project_id, job.task_id), EngineError::store);
    TRY(still_in_stage(task, job.kind));
    if (presentation.demonstration) {
        // A task without a plan promises none, so naming any demonstration is refused. With 3
        // promised, 1 to 3 are accepted, and 0 and 4 are refused.
        const std::uint64_t promised = task.plan ? task.plan->demonstrations.size() : 0;
        const std::uint64_t asked = *presentation.demonstration;
        if (asked < 1 || asked > promised)
            return std::unexpected(EngineError::plan(
                models::PlanError::no_such(models::PlanError::Kind::NoSuchDemonstration, asked, promised)));
    }
    // The file stays empty for now because its name is known only once the picture is stored.
    models::PresentedScreenshot presented{
        .screenshot = models::Screenshot{.file = {}, .url = std::string(url)},
        .caption = std::move(caption),
        .demonstration = presentation.demonstration,
        .files = jobs::listed(presentation.files),
        .steps = jobs::listed(presentation.steps),
        .at = now,
    };
    // Adds a copy, so that the growth check sees the new entry. Both this copy and `presented`
    // need the file name later.
    task.presented.push_back(presented);
    task.updated_at = now;
    // Refused before the picture is stored, so a refusal leaves no file behind.
    TRY(within_job_growth(job, task));
    // The picture goes in before the task record, so a saved record never names a file whose
    // storing failed.
    auto file = TRY_AS(writer->save_screenshot(job.project_id, job.task_id, png), EngineError::store);
    presented.screenshot.file = file;
    task.presented.back().screenshot.file = std::move(file);
    TRY_AS(writer->save_task(task), EngineError::store);
    return presented;
}

Result<Task> Engine::request_replan(const models::Job& job, std::string_view reason,
                                    models::Timestamp now) const {
    std::string why(models::trim(reason));
    if (why.empty()) return std::unexpected(EngineError::blank("reason"));
    return update_task(
        job.project_id, job.task_id, now, [&](Task& task, StoreWriter& writer) -> Result<Task> {
            // Checked inside the update, on the same task that is then changed.
            TRY(still_in_stage(task, job.kind));
            TRY_AS(task.transition(models::TaskStage::Planning, {}, now), EngineError::transition);
            TRY(clear_implementation(task, writer));
            // Set last, so neither the transition nor the clearing can overwrite the reason the
            // next plan has to answer.
            task.revision_requested = std::move(why);
            return task;
        });
}

}  // namespace tolvane::engine
