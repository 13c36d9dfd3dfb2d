// A task's plan while it is planned: proposals, the user's edits and approval, reviews of it, and
// whether its designs want another critique. The rules are the task's own; here they run as one change
// of the stored task each.

#include <algorithm>
#include <string>
#include <utility>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "models/plan_review.hpp"
#include "models/text.hpp"
#include "try.hpp"

namespace tolvane::engine {

namespace {

// More critiques than this in one round would only repeat themselves.
constexpr std::size_t DESIGN_CRITIQUES_PER_ROUND = 4;

// The planning round: one more than the rounds begun after the first.
std::uint64_t planning_round(const models::Task& task) {
    return task.round_starts(models::TaskStage::Planning).size() + 1;
}

// Turns a change of a task that can fail into the callback `update_task` takes: a failure becomes
// `EngineError::plan`, a success returns a copy of the changed task. The lambda is `mutable` so
// that it can call a `change` that alters its own state.
template <class F>
auto plan_change(F&& change) {
    return [change = std::forward<F>(change)](models::Task& task) mutable -> Result<models::Task> {
        TRY_AS(change(task), EngineError::plan);
        return task;
    };
}

}  // namespace

Result<models::Task> Engine::approve_plan(const models::ProjectId& project, const models::TaskId& task,
                                          models::Timestamp now) const {
    return update_task(project, task, now, [&](models::Task& t) -> Result<models::Task> {
        TRY_AS(t.approve_plan(now), EngineError::plan);
        return t;
    });
}

Result<models::Task> Engine::edit_plan(const models::ProjectId& project, const models::TaskId& task,
                                       models::Plan plan, models::Timestamp now) const {
    // The callback refers to the `plan` parameter, which lives until `update_task` returns, and
    // moves it into the task, so it can deliver the plan only once.
    return update_task(project, task, now,
                       plan_change([&](models::Task& t) { return t.edit_plan(std::move(plan), now); }));
}

Result<models::Task> Engine::set_plan(const models::ProjectId& project, const models::TaskId& task,
                                      models::Plan plan, models::Timestamp now) const {
    return update_task(project, task, now,
                       plan_change([&](models::Task& t) { return t.set_plan(std::move(plan), now); }));
}

Result<models::Task> Engine::record_plan_review(const models::ProjectId& project, const models::TaskId& task,
                                                std::string reviewer, std::string_view summary,
                                                std::vector<models::Finding> findings, bool sent_back,
                                                models::Timestamp now) const {
    return update_task(project, task, now, [&](models::Task& t) -> Result<models::Task> {
        // The round is worked out from the task as it is when the review is recorded, not when the
        // reviewer began.
        t.plan_reviews.push_back(models::PlanReview{
            .reviewer = std::move(reviewer),
            .round = planning_round(t),
            .at = now,
            .summary = std::string(models::trim(summary)),
            .findings = std::move(findings),
            .sent_back = sent_back,
        });
        // Reads the name from the stored review because `reviewer` has been moved from. Reviews by
        // others leave `critique_due` alone.
        if (t.plan_reviews.back().reviewer == models::DESIGN_CRITIQUE_REVIEWER) t.critique_due = false;
        return t;
    });
}

bool critique_wanted(const models::Project& project, const models::Task& task) {
    // Approval ends the wish for critiques, whatever the count below would say.
    if (!task.plan || task.plan->approved_at) return false;
    if (!project.critique_designs || task.plan->designs.empty()) return false;
    if (task.stage != models::TaskStage::Planning) return false;
    const std::uint64_t round = planning_round(task);
    // Only design critiques of the current round count, so each new round starts again from none.
    // After three in this round another is still wanted; after four it isn't.
    auto critiques = std::ranges::count_if(task.plan_reviews, [&](const models::PlanReview& review) {
        return review.round == round && review.reviewer == models::DESIGN_CRITIQUE_REVIEWER;
    });
    return static_cast<std::size_t>(critiques) < DESIGN_CRITIQUES_PER_ROUND;
}

// Only reads, so the answer holds for the project and task as they were loaded;
// `clear_design_critique` asks again inside its update for that reason.
Result<bool> Engine::wants_design_critique(const models::ProjectId& project_id,
                                           const models::TaskId& task_id) const {
    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    auto task = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);
    return critique_wanted(project, task);
}

Result<void> Engine::clear_design_critique(const models::ProjectId& project_id, const models::TaskId& task_id,
                                           models::Timestamp now) const {
    auto task = TRY_AS(store_->load_task(project_id, task_id), EngineError::store);
    // A task whose flag is already down is left without an update.
    if (!task.critique_due) return {};
    // The project is read before the update and not again within it, so its `critique_designs`
    // setting counts as it was here; only the task is looked at afresh.
    auto project = TRY_AS(store_->load_project(project_id), EngineError::store);
    // The flag goes down only when no critique is wanted any more, for instance once the plan is
    // approved or the round has had its four. Otherwise it stays up, and the call still succeeds.
    TRY(update_task(project_id, task_id, now, [&](models::Task& t) -> Result<void> {
        // Looked at again under the writer: a plan proposed meanwhile wants its own critique.
        if (!critique_wanted(project, t)) t.critique_due = false;
        return {};
    }));
    return {};
}

}  // namespace tolvane::engine
