// Setting changes a task's agents need: the building agent applies the planned ones the user marked,
// asks to drop planned ones, or asks for further ones in a question; the user marks and corrects
// them and gives secrets' values, which are held for the task apart from its record until it merges.

#include "engine/setting_changes.hpp"

#include <algorithm>

#include "agent/allowed_programs.hpp"
#include "engine.hpp"
#include "engine/frames.hpp"
#include "engine/options.hpp"
#include "models/handover.hpp"
#include "models/job.hpp"
#include "models/text.hpp"
#include "try.hpp"

namespace tolvane::engine {

using models::PlanError;
using models::Task;

namespace {

EngineError no_plan() {
    return EngineError::plan(PlanError::of(PlanError::Kind::NoPlan));
}

EngineError no_such_change(std::uint64_t number, std::uint64_t count) {
    return EngineError::plan(PlanError::no_such(PlanError::Kind::NoSuchSettingChange, number, count));
}

// Refuses a report whose job kind belongs to another stage than the task's current one.
Result<void> same_stage(const Task& task, models::JobKind kind) {
    if (task.stage != models::stage_of(kind))
        return std::unexpected(EngineError::moved_on(task.id, task.stage));
    return {};
}

// The planned change an agent may apply or drop: there, marked by the user, and still proposed.
Result<models::ProposedSetting*> settable(models::Plan& plan, std::uint64_t number) {
    auto& planned = plan.setting_changes;
    // Numbers count from 1: with 3 planned changes, number 3 is `planned[2]`, and 0 and 4 are
    // refused. The test for 0 must come before the subtraction, which would wrap around on an
    // unsigned number.
    if (number < 1 || number > planned.size()) return std::unexpected(no_such_change(number, planned.size()));
    auto& change = planned[number - 1];
    if (!change.marked) return std::unexpected(EngineError::setting_change_unmarked(number));
    // Any state other than proposed counts as settled, so a change that was applied once can't be
    // applied or dropped afterwards.
    if (!std::holds_alternative<models::SettingProposed>(change.state))
        return std::unexpected(EngineError::setting_change_settled(number));
    // Points into the plan's own list, so it is valid only while that list is neither resized nor
    // replaced.
    return &change;
}

// The checks of a planned change the user marks or edits: Planning, a plan, not approved, the number.
Result<models::ProposedSetting*> draft_change(Task& task, std::uint64_t number) {
    if (task.stage != models::TaskStage::Planning)
        return std::unexpected(
            EngineError::plan(PlanError::in_stage(PlanError::Kind::NotPlanning, task.stage)));
    if (!task.plan) return std::unexpected(no_plan());
    // Approval freezes the draft: from then on the user can neither mark nor edit a planned
    // change.
    if (task.plan->approved_at)
        return std::unexpected(EngineError::plan(PlanError::of(PlanError::Kind::AlreadyApproved)));
    auto& planned = task.plan->setting_changes;
    if (number < 1 || number > planned.size()) return std::unexpected(no_such_change(number, planned.size()));
    return &planned[number - 1];
}

// Recomputes the cautions of the whole list, not just of the change that was touched. It reads
// `task.plan` unchecked, so call it only after `draft_change` has accepted the task.
void refresh(Task& task, const models::Project& project) {
    models::refresh_cautions(task.plan->setting_changes, project,
                             agent::setting_input::may_run(project, task));
}

}  // namespace

// ---- Rules on records in memory.

namespace setting_changes {

bool needs_a_value(const models::SettingChange& change) {
    // Every other kind of change gives a null pointer here and needs no value; neither does a
    // change that removes a secret.
    const auto* secret = std::get_if<models::SettingChange::Secret>(&change.value);
    return secret && !secret->remove;
}

std::expected<void, EngineError> needs_value(const models::SettingChange& change, bool marking,
                                             const models::Secrets& held) {
    // Unmarking ends here, as does any change that sets no secret. Past this line the change is
    // known to hold a secret, so the `std::get` below can't throw.
    if (!marking || !needs_a_value(change)) return {};
    const auto& name = std::get<models::SettingChange::Secret>(change.value).name;
    if (!held.values.contains(name)) return std::unexpected(EngineError::secret_value_missing(name));
    return {};
}

// Returns a pointer into `task.questions`, so use it before anything is added to or removed from
// that list. An open question from another stage is passed over.
std::expected<models::AgentQuestion*, EngineError> open_question(Task& task) {
    for (auto& question : task.questions)
        if (question.stage == task.stage && question.is_open()) return &question;
    return std::unexpected(EngineError::no_open_question(task.id));
}

std::expected<models::Project, EngineError> merged_settings(const models::Project& project, const Task& task,
                                                            const std::optional<models::Secrets>& held) {
    // Works on a copy, so a refusal halfway through leaves the caller's project as it was. Each
    // change is applied to the result of those before it, which makes the order of the overlay
    // matter.
    models::Project merged = project;
    for (const auto& applied : task.overlay) {
        if (auto made = applied.change.apply(merged); !made)
            return std::unexpected(
                EngineError::setting_refused(applied.change.describe(), std::move(made.error())));
        if (!needs_a_value(applied.change)) continue;
        const auto& name = std::get<models::SettingChange::Secret>(applied.change.value).name;
        const std::string* value = nullptr;
        // No held secrets at all and a missing name both leave `value` null, and so end in the
        // same refusal.
        if (held)
            if (auto found = held->values.find(name); found != held->values.end()) value = &found->second;
        if (!value) return std::unexpected(EngineError::secret_value_missing(name));
        // Done after the change is applied, so the name ends up only as a secret. If API_KEY was a
        // plain variable and the task sets it as a secret, the variable goes and the held value is
        // stored, replacing any older secret of that name.
        merged.env.erase(name);
        merged.secrets.values[name] = *value;
    }
    return merged;
}

}  // namespace setting_changes

// ---- The building agent's side.

Result<Task> Engine::apply_planned_settings(const models::Job& job, const std::vector<std::uint64_t>& numbers,
                                            models::Timestamp now) const {
    // An early look that turns away late reports before the update is opened.
    auto seen = TRY_AS(store_->load_task(job.project_id, job.task_id), EngineError::store);
    TRY(same_stage(seen, job.kind));

    return update_task(job.project_id, job.task_id, now, [&](Task& task) -> Result<Task> {
        if (!task.plan) return std::unexpected(no_plan());
        // Every number is judged before any change is made, so a refusal stores nothing.
        std::vector<models::ProposedSetting*> chosen;
        for (std::uint64_t number : numbers) {
            auto change = TRY(settable(*task.plan, number));
            // `settable` alone wouldn't catch a repeat, since no state changes during this loop.
            // For the numbers 2, 2 the second lookup gives the same pointer, and the whole request
            // is refused.
            if (std::find(chosen.begin(), chosen.end(), change) != chosen.end())
                return std::unexpected(EngineError::setting_change_settled(number));
            chosen.push_back(change);
        }
        // Each accepted number added exactly one pointer, so `chosen[i]` belongs to `numbers[i]`.
        // The overlay grows in the order the agent gave, and `merged_settings` later replays it in
        // that order.
        for (std::size_t i = 0; i < chosen.size(); ++i) {
            // The state and the overlay entry must change together: the state stops a second use,
            // and the entry is what reaches the project at the merge.
            chosen[i]->state = models::SettingApplied{now};
            // The entry holds its own copy of the change and its base, along with the plan number
            // it came from.
            task.overlay.push_back(models::AppliedSetting{.change = chosen[i]->change,
                                                          .base = chosen[i]->base,
                                                          .source = models::FromPlan{numbers[i]},
                                                          .at = now});
        }
        return task;
    });
}

// Only asks: the planned changes keep their state here, and the numbers and reasons travel with
// the question until the user answers.
Result<Task> Engine::ask_to_drop_settings(const models::Job& job,
                                          const std::vector<std::pair<std::string, std::uint64_t>>& drops,
                                          models::Timestamp now) const {
    if (drops.empty()) return std::unexpected(EngineError::blank("setting changes"));
    // All reasons are checked before the task is loaded, so one blank reason refuses the whole
    // request.
    for (const auto& [reason, number] : drops)
        if (models::is_blank(reason)) return std::unexpected(EngineError::blank("reason"));

    auto seen = TRY_AS(store_->load_task(job.project_id, job.task_id), EngineError::store);
    if (!seen.plan) return std::unexpected(no_plan());
    std::vector<std::string> lines;
    std::vector<models::SettingDrop> asked;
    for (const auto& [reason, number] : drops) {
        // The same test as for applying, so an agent can ask to drop only what is marked and still
        // proposed.
        auto change = TRY(settable(*seen.plan, number));
        std::string why(models::trim(reason));
        // The text is built now because `change` points into `seen`, a copy the update doesn't
        // use. Only strings and numbers are carried into the callback.
        lines.push_back(fmt::format("{}: {}", change->change.describe(), why));
        asked.push_back(models::SettingDrop{.number = number, .reason = std::move(why)});
    }

    const bool one = drops.size() == 1;
    std::string question = fmt::format(
        "May I drop {}? {}", one ? "this setting change" : "these setting changes", fmt::join(lines, "; "));
    std::vector<models::DecisionOption> options = {
        models::DecisionOption::make(one ? "Drop it" : "Drop them",
                                     "Left out of this task, and of the project when it merges"),
        models::DecisionOption::make(one ? "Keep it" : "Keep them",
                                     "Still to apply: the agent applies them before it hands the work back"),
    };

    return update_task(job.project_id, job.task_id, now, [&](Task& task) -> Result<Task> {
        TRY(same_stage(task, job.kind));
        // One open question at a time, so that an answer, or a mark on a requested setting, can't
        // land on the wrong one.
        if (task.open_question()) return std::unexpected(EngineError::question_open(task.id));
        // Moves the text, options and drops out of the enclosing frame, so the callback must not
        // run twice.
        task.questions.push_back(models::AgentQuestion{.stage = task.stage,
                                                       .question = std::move(question),
                                                       .options = std::move(options),
                                                       .asked_at = now,
                                                       .drops = std::move(asked)});
        return task;
    });
}

// The trimmed reason becomes the question itself. The requested settings are stored inside it,
// apart from the plan's list, and `mark_requested_setting` marks them there.
Result<Task> Engine::ask_for_settings(const models::Job& job, std::string_view reason,
                                      std::vector<models::RequestedSetting> settings,
                                      models::Timestamp now) const {
    std::string question(models::trim(reason));
    if (question.empty()) return std::unexpected(EngineError::blank("reason"));
    if (settings.empty()) return std::unexpected(EngineError::blank("setting changes"));
    std::vector<models::DecisionOption> options = {
        models::DecisionOption::make(
            "Apply marked", "The marked changes apply to this task, and to the project when it merges"),
        models::DecisionOption::make("Leave them out", "None of them is made; the agent works without them"),
    };

    return update_task(job.project_id, job.task_id, now, [&](Task& task) -> Result<Task> {
        // Stage and open question are both checked inside the update, on the very task that gets
        // the question.
        TRY(same_stage(task, job.kind));
        if (task.open_question()) return std::unexpected(EngineError::question_open(task.id));
        task.questions.push_back(models::AgentQuestion{.stage = task.stage,
                                                       .question = std::move(question),
                                                       .options = std::move(options),
                                                       .asked_at = now,
                                                       .settings = std::move(settings)});
        return task;
    });
}

// ---- The user's side.

Result<Task> Engine::mark_setting_change(const models::ProjectId& project, const models::TaskId& task_id,
                                         std::uint64_t number, bool marked, models::Timestamp now) const {
    // Loaded before the update because the callback receives only the task, while the value check
    // and the cautions need the secrets and the project.
    auto held = TRY_AS(store_->load_held_secrets(project, task_id), EngineError::store);
    auto owner = TRY_AS(store_->load_project(project), EngineError::store);

    return update_task(project, task_id, now, [&](Task& task) -> Result<Task> {
        auto change = TRY(draft_change(task, number));
        // Checked before the mark is set: marking a change that sets a secret needs its value held
        // first, by way of `hold_secret`.
        TRY(setting_changes::needs_value(change->change, marked, held));
        change->marked = marked;
        // Marking and unmarking both count as a decision.
        change->undecided = false;
        // Runs after the mark is stored, so the cautions are worked out from the new choice.
        refresh(task, owner);
        return task;
    });
}

Result<Task> Engine::edit_setting_change(const models::ProjectId& project, const models::TaskId& task_id,
                                         std::uint64_t number, models::Timestamp now,
                                         models::SettingChange change) const {
    auto owner = TRY_AS(store_->load_project(project), EngineError::store);

    return update_task(project, task_id, now, [&](Task& task) -> Result<Task> {
        auto planned = TRY(draft_change(task, number));
        // An edit may give a different value but must stay on the same item, so that the number
        // keeps meaning the same setting. Turning change 2 into one about another item is refused.
        if (change.item() != planned->change.item())
            return std::unexpected(EngineError::setting_change_moved(number));
        // Only the change is replaced; its mark and its place in the list stay. The cautions are
        // then worked out again from the new content.
        planned->change = std::move(change);
        refresh(task, owner);
        return task;
    });
}

// Marks a setting inside the open question, not in the plan, so neither the Planning stage nor a
// draft plan is required.
Result<Task> Engine::mark_requested_setting(const models::ProjectId& project, const models::TaskId& task_id,
                                            std::uint64_t number, bool marked, models::Timestamp now) const {
    auto held = TRY_AS(store_->load_held_secrets(project, task_id), EngineError::store);

    return update_task(project, task_id, now, [&](Task& task) -> Result<Task> {
        auto question = TRY(setting_changes::open_question(task));
        auto& requested = question->settings;
        // Numbers count from 1 within this question. A question that asks for no settings has an
        // empty list, so every number is refused with a count of 0.
        if (number < 1 || number > requested.size())
            return std::unexpected(no_such_change(number, requested.size()));
        auto& setting = requested[number - 1];
        TRY(setting_changes::needs_value(setting.change, marked, held));
        setting.marked = marked;
        return task;
    });
}

Result<void> Engine::hold_secret(const models::ProjectId& project, const models::TaskId& task,
                                 std::string_view name, std::string_view value) const {
    // `merged_settings` and `needs_value` test only whether a name is held, not what it holds, so
    // an empty value has to be stopped here.
    if (value.empty()) return std::unexpected(EngineError::blank("secret's value"));
    // The name becomes a variable of every program the project's setup, checks and servers start.
    TRY(options::check_variable(name, value));

    // The writer is held from before the load through the save, because the whole set of secrets
    // is read, changed and written back.
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto held = TRY_AS(store_->load_held_secrets(project, task), EngineError::store);
    // A value given again for the same name replaces the earlier one; the other names are kept.
    held.values[std::string(name)] = std::string(value);
    TRY_AS(writer->save_held_secrets(project, task, held), EngineError::store);
    return {};
}

}  // namespace tolvane::engine
