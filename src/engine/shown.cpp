// What a building agent shows the user: texts with captions, demonstrations it can't show and why,
// and the summary of its round; and the user's verdict on each reason it gave.

#include <fmt/format.h>

#include <algorithm>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "engine/notes.hpp"
#include "models/evidence.hpp"
#include "models/handover.hpp"
#include "models/job.hpp"
#include "models/text.hpp"
#include "try.hpp"

namespace tolvane::engine {

using models::PlanError;
using models::Task;

namespace {

// The task as the job's agent may still change it: in the stage the job works in.
Result<Task> job_task(const Store& store, const models::Job& job) {
    auto task = TRY_AS(store.load_task(job.project_id, job.task_id), EngineError::store);
    // A job can outlive its stage, and its late calls are turned away here. This is only a look
    // ahead: callers make their change on the task that update_task hands them, not on this copy.
    if (task.stage != models::stage_of(job.kind))
        return std::unexpected(EngineError::moved_on(task.id, task.stage));
    return task;
}

// Demonstrations are numbered from 1. With three in the plan, 1 to 3 pass and 0 and 4 are refused;
// without a plan the count is 0 and every number is refused.
Result<void> promised(const Task& task, std::uint64_t demonstration) {
    const std::uint64_t count = task.plan ? task.plan->demonstrations.size() : 0;
    if (demonstration < 1 || demonstration > count)
        return std::unexpected(EngineError::plan(
            PlanError::no_such(PlanError::Kind::NoSuchDemonstration, demonstration, count)));
    return {};
}

}  // namespace

// Adds one text to those the task already has; earlier ones stay. Blank input is refused before
// the store is read, then the stage and the demonstration's number are checked.
Result<models::PresentedText> Engine::present_text(const models::Job& job, std::string_view text,
                                                   std::string_view caption,
                                                   std::optional<std::uint64_t> demonstration,
                                                   models::Timestamp now) const {
    // Leading white space is the text's own indentation.
    std::string shown(models::trim_end(text));
    if (models::is_blank(shown)) return std::unexpected(EngineError::blank("text"));
    std::string captioned(models::trim(caption));
    if (captioned.empty()) return std::unexpected(EngineError::blank("caption"));
    auto seen = TRY(job_task(*store_, job));
    // A text needn't belong to a demonstration; only a number that was given must be one the plan
    // has.
    if (demonstration) TRY(promised(seen, *demonstration));

    models::PresentedText presented{
        .text = std::move(shown), .caption = std::move(captioned), .demonstration = demonstration, .at = now};
    return update_task(job.project_id, job.task_id, now, [&](Task& task) -> Result<models::PresentedText> {
        task.presented_text.push_back(presented);
        // Measured after the text is added, so that the text itself counts towards what the job
        // may add to the task. The other methods for the job's agent keep the same order.
        TRY(within_job_growth(job, task));
        return presented;
    });
}

// Records why a promised demonstration can't be shown. Here the number is required, as
// settle_unshown later finds the reason by it.
Result<Task> Engine::cannot_show(const models::Job& job, std::uint64_t demonstration, std::string_view reason,
                                 models::Timestamp now) const {
    std::string why(models::trim(reason));
    if (why.empty()) return std::unexpected(EngineError::blank("reason"));
    auto seen = TRY(job_task(*store_, job));
    TRY(promised(seen, demonstration));
    return update_task(job.project_id, job.task_id, now, [&](Task& task) -> Result<Task> {
        models::record_unshown(task.unshown, demonstration, std::move(why), now);
        TRY(within_job_growth(job, task));
        return task;
    });
}

// Replaces the summary and caveats of an earlier call, so calling without caveats removes the old
// ones. A blank summary is refused, but blank caveats are just dropped: {"slow", " "} keeps only
// "slow".
Result<Task> Engine::summarize_build(const models::Job& job, std::string_view summary,
                                     const std::vector<std::string>& caveats, models::Timestamp now) const {
    std::string summed(models::trim(summary));
    if (summed.empty()) return std::unexpected(EngineError::blank("summary"));
    std::vector<std::string> kept;
    for (const auto& caveat : caveats)
        if (auto trimmed = models::trim(caveat); !trimmed.empty()) kept.emplace_back(trimmed);
    // Only the stage check matters here; the loaded task is dropped.
    TRY(job_task(*store_, job));
    return update_task(job.project_id, job.task_id, now, [&](Task& task) -> Result<Task> {
        task.build_summary = std::move(summed);
        task.build_caveats = std::move(kept);
        TRY(within_job_growth(job, task));
        return task;
    });
}

// Saves the user's verdict on the reason given for one demonstration, and when it isn't enough,
// sends the agent feedback asking for it again. It works only while the task is in Building and
// has a reason under that number.
Result<Task> Engine::settle_unshown(const models::ProjectId& project, const models::TaskId& task_id,
                                    std::uint64_t demonstration, bool enough, models::Timestamp now) const {
    // Filled inside the update, so the feedback quotes the plan of the very task the verdict was
    // saved on. It stays empty when the plan no longer has that number.
    std::string promise;
    auto settled = update_task(project, task_id, now, [&](Task& task) -> Result<Task> {
        if (task.stage != models::TaskStage::Building)
            return std::unexpected(
                EngineError::plan(PlanError::in_stage(PlanError::Kind::NotBuilding, task.stage)));
        auto note = std::ranges::find_if(
            task.unshown, [&](const models::Unshown& u) { return u.demonstration == demonstration; });
        if (note == task.unshown.end()) {
            PlanError missing = PlanError::of(PlanError::Kind::NotUnshown);
            missing.number = demonstration;
            return std::unexpected(EngineError::plan(std::move(missing)));
        }
        note->enough = enough;
        // Numbers start at 1 and the vector at 0, so demonstration 2 is read from index 1. The
        // lower bound matters because 0 - 1 would wrap round to a huge unsigned index.
        if (task.plan && demonstration >= 1 && demonstration <= task.plan->demonstrations.size())
            promise = task.plan->demonstrations[demonstration - 1];
        return task;
    });
    // A failed save is returned as it is, so feedback goes out only for a verdict that was stored.
    if (!settled || enough) return settled;
    // The verdict stays saved even when the feedback can't be given.
    return give_feedback_batch(
        project, task_id,
        fmt::format("Show demonstration {} as the plan promised (\"{}\"): what you showed instead isn't "
                    "enough. Find a way to show it, such as adding what it needs to the project's servers.",
                    demonstration, promise),
        {}, now);
}

}  // namespace tolvane::engine
