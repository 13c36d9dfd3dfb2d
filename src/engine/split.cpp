// A plan too big for one task, cut at its headings into a chain of tasks; or the user's word that it
// stays whole.

#include "engine.hpp"
#include "engine/frames.hpp"
#include "models/plan.hpp"
#include "models/task.hpp"
#include "persistence/store.hpp"
#include "try.hpp"

namespace tolvane::engine {

using models::PlanError;
using models::Task;

namespace split {

// The plan of a task the user may still split or keep whole: in Planning, planned, not approved.
std::expected<const models::Plan*, models::PlanError> draft(const Task& task) {
    // The stage is looked at first, so a task outside Planning is told its stage, whether or not
    // it has a plan.
    if (task.stage != models::TaskStage::Planning)
        return std::unexpected(PlanError::in_stage(PlanError::Kind::NotPlanning, task.stage));
    if (!task.plan) return std::unexpected(PlanError::of(PlanError::Kind::NoPlan));
    if (task.plan->approved_at) return std::unexpected(PlanError::of(PlanError::Kind::AlreadyApproved));
    // Points into the task passed in, so it holds only while that task lives and keeps its plan.
    return &*task.plan;
}

}  // namespace split

Result<Task> Engine::keep_plan_whole(const models::ProjectId& project, const models::TaskId& task,
                                     models::Timestamp now) const {
    return update_task(project, task, now, [&](Task& t) -> Result<Task> {
        // Checked inside the update, on the very task being changed, which also makes sure there
        // is a plan for the next line to mark.
        TRY_AS(split::draft(t), EngineError::plan);
        t.plan->kept_whole = true;
        return t;
    });
}

// The original task keeps the first part, and each later part becomes a new task that waits for
// the one before. With parts A, B and C, task T keeps A, T2 waits for T and T3 for T2; a task that
// waited for T now waits for T3. The result lists the chain in order, T first.
Result<std::vector<Task>> Engine::split_plan(const models::ProjectId& project, const models::TaskId& id,
                                             models::Timestamp now) const {
    auto whole = TRY_AS(store_->load_task(project, id), EngineError::store);
    auto plan = TRY_AS(split::draft(whole), EngineError::plan);
    std::vector<models::PlanPart> parts = plan->parts();
    // Refused before anything is made. It also ensures that the loop makes at least one task,
    // which made.back() below relies on.
    if (parts.size() < 2) return std::unexpected(EngineError::plan(PlanError::of(PlanError::Kind::NoParts)));

    std::vector<Task> made;
    // Counts parts from 1, as the descriptions do, so part n is at index n - 1. It starts at 2
    // because the first part stays with the original.
    for (std::size_t n = 2; n <= parts.size(); ++n) {
        const auto& part = parts[n - 1];
        const models::TaskId before = n == 2 ? whole.id : made.back().id;
        auto created = TRY(
            create_task(project,
                        {.title = part.heading.value_or(std::string()),
                         .description = fmt::format("Part {} of {} of \u201c{}\u201d, split from its plan.",
                                                    n, parts.size(), whole.title),
                         .dependencies = {before},
                         .priority = whole.priority},
                        now));
        // The new task leaves triage and enters Planning before its plan is set, so it ends up in
        // the stage split::draft asks for.
        TRY(skip_triage(project, created.id, now));
        TRY(move_task(project, created.id, models::TaskStage::Planning, now));
        auto planned = TRY(update_task(project, created.id, now, [&](Task& t) -> Result<Task> {
            // Only the entries go into the plan, as the part's heading has already become the
            // title.
            TRY_AS(t.set_plan(models::Plan::with_entries("", part.entries), now), EngineError::plan);
            return t;
        }));
        made.push_back(std::move(planned));
    }

    // Whatever waited on the task now waits for the whole chain.
    auto tasks = TRY_AS(store_->list_tasks(project), EngineError::store);
    const models::TaskId last = made.back().id;
    for (const auto& task : tasks) {
        // The new tasks must be skipped: T2 waits for the original, and pointing it at the last
        // task would make the chain wait for itself.
        bool is_new = std::any_of(made.begin(), made.end(), [&](const Task& m) { return m.id == task.id; });
        if (is_new ||
            std::find(task.dependencies.begin(), task.dependencies.end(), id) == task.dependencies.end())
            continue;
        std::vector<models::TaskId> dependencies = task.dependencies;
        // Only this one entry changes: {X, T} becomes {X, T3}, with the order kept.
        std::replace(dependencies.begin(), dependencies.end(), id, last);
        TRY(set_dependencies(project, task.id, std::move(dependencies), now));
    }

    // Cut last, so an error in a step above leaves the original's plan whole.
    auto cut = TRY(update_task(project, id, now, [&](Task& t) -> Result<Task> {
        if (!t.plan) return std::unexpected(EngineError::plan(PlanError::of(PlanError::Kind::NoPlan)));
        std::vector<models::PlanEntry> entries;
        // A part holds its heading apart from its entries, so it is put back in front. A first
        // part without a heading has only its entries.
        if (parts.front().heading) entries.push_back(models::PlanEntry::heading(*parts.front().heading));
        entries.insert(entries.end(), parts.front().entries.begin(), parts.front().entries.end());
        t.plan->entries = std::move(entries);
        return t;
    }));

    std::vector<Task> result;
    result.push_back(std::move(cut));
    for (auto& task : made) result.push_back(std::move(task));
    return result;
}

}  // namespace tolvane::engine
