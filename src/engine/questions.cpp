// Questions an agent puts to the user mid-job, and the user's answers. While a task's question is
// open it offers no job, so no agent runs for it.

#include <algorithm>

#include "engine.hpp"
#include "engine/frames.hpp"
#include "models/decision.hpp"
#include "models/handover.hpp"
#include "models/job.hpp"
#include "models/project.hpp"
#include "models/question.hpp"
#include "models/setting_change.hpp"
#include "models/task.hpp"
#include "models/text.hpp"
#include "persistence/store.hpp"
#include "try.hpp"

namespace tolvane::engine {

using models::Task;

namespace {

// Both a rejected list of options and a choice outside the list reach the caller this way, wrapped
// as a plan error of kind Decision.
EngineError decision_error(models::DecisionError error) {
    models::PlanError plan = models::PlanError::of(models::PlanError::Kind::Decision);
    plan.decision = std::move(error);
    return EngineError::plan(std::move(plan));
}

// The open question for changing, by its place in the list.
std::optional<std::size_t> open_question_index(const Task& task) {
    for (std::size_t i = 0; i < task.questions.size(); ++i) {
        const auto& q = task.questions[i];
        // An open question from another stage doesn't count, so a task that has moved on can't
        // have its old question answered here. The index is handed back so that the helpers below
        // can reach the same question again through the task.
        if (q.stage == task.stage && q.is_open()) return i;
    }
    return std::nullopt;
}

// The marked changes a building agent asked for join the task's overlay, each once.
void apply_requested(Task& task, std::size_t index, const models::Project& project, models::Timestamp now) {
    auto& question = task.questions[index];
    // These point into the question's own settings, which stay untouched while the answer and the
    // overlay are written.
    std::vector<const models::SettingChange*> chosen;
    for (const auto& requested : question.settings)
        if (requested.marked) chosen.push_back(&requested.change);
    // Either branch replaces the option's label that choose_answer has just stored, so the answer
    // tells what was really applied.
    if (chosen.empty()) {
        question.answer = "None of them was marked, so none is applied";
    } else {
        std::vector<std::string> described;
        for (const auto* change : chosen) described.push_back(change->describe());
        question.answer = fmt::format("Applied to this task: {}", fmt::join(described, "; "));
    }
    // The check runs against the growing overlay, so it also catches repeats within the request:
    // with A in the overlay and A, B, B marked, only one B is added, though the answer describes
    // all three.
    for (const auto* change : chosen) {
        bool there =
            std::any_of(task.overlay.begin(), task.overlay.end(),
                        [&](const models::AppliedSetting& applied) { return applied.change == *change; });
        if (there) continue;
        // The base keeps what the project holds for this setting at the time of the answer, next
        // to the change that overrides it for the task.
        task.overlay.push_back(models::AppliedSetting{.change = *change,
                                                      .base = change->current(project),
                                                      .source = models::FromApproved{},
                                                      .at = now});
    }
}

// The planned changes the agent asked to leave out are skipped with its reasons.
void drop_planned(Task& task, std::size_t index) {
    if (!task.plan) return;
    auto& planned = task.plan->setting_changes;
    for (const auto& drop : task.questions[index].drops) {
        // Numbers count from 1, and the range is tested before 1 is subtracted. With three planned
        // changes, 2 reaches index 1, while 0 and 4 are passed over without an error.
        if (drop.number < 1 || drop.number > planned.size()) continue;
        auto& change = planned[drop.number - 1];
        // A change that is no longer merely proposed keeps its state. So if two drops name the
        // same number, the first one's reason stays.
        if (!std::holds_alternative<models::SettingProposed>(change.state)) continue;
        change.state = models::SettingSkipped{drop.reason};
    }
}

}  // namespace

// Text and options are checked before the task is loaded for updating, so bad input fails without
// touching the store. The rest depends on the task's current state and is therefore tested inside
// the update.
Result<Task> Engine::ask_question(const models::Job& job, std::string_view question,
                                  std::vector<models::DecisionOption> options,
                                  std::optional<std::uint64_t> pick, models::Timestamp now) const {
    std::string text(models::trim(question));
    if (text.empty()) return std::unexpected(EngineError::blank("question"));
    auto checked = models::checked_options(std::move(options), pick);
    if (!checked) return std::unexpected(decision_error(std::move(checked.error())));

    return update_task(job.project_id, job.task_id, now, [&](Task& task) -> Result<Task> {
        // The job was handed out for one stage; if the task has left it since, the question comes
        // too late and is refused.
        if (task.stage != models::stage_of(job.kind))
            return std::unexpected(EngineError::moved_on(task.id, task.stage));
        if (task.open_question()) return std::unexpected(EngineError::question_open(task.id));
        task.questions.push_back(models::AgentQuestion{.stage = task.stage,
                                                       .question = std::move(text),
                                                       .options = std::move(*checked),
                                                       .pick = pick,
                                                       .asked_at = now});
        // Measured with the new question already added, so its size counts; on failure the error
        // is returned in place of the changed task.
        TRY(within_job_growth(job, task));
        return task;
    });
}

// A free-text answer closes the question without setting a chosen option, and it applies no
// requested settings and drops no planned changes; only choose_answer does that.
Result<Task> Engine::answer_question(const models::ProjectId& project, const models::TaskId& id,
                                     std::string_view answer, models::Timestamp now) const {
    std::string text(models::trim(answer));
    if (text.empty()) return std::unexpected(EngineError::blank("answer"));
    return update_task(project, id, now, [&](Task& task) -> Result<Task> {
        auto index = open_question_index(task);
        if (!index) return std::unexpected(EngineError::no_open_question(task.id));
        auto& q = task.questions[*index];
        q.answer = std::move(text);
        q.answered_at = now;
        return task;
    });
}

Result<Task> Engine::choose_answer(const models::ProjectId& project, const models::TaskId& id,
                                   std::uint64_t option, models::Timestamp now) const {
    return update_task(project, id, now, [&](Task& task, StoreWriter& writer) -> Result<Task> {
        auto index = open_question_index(task);
        if (!index) return std::unexpected(EngineError::no_open_question(task.id));
        auto& q = task.questions[*index];
        // Options are numbered from 1: with three of them 1 to 3 pass, and a question without
        // options refuses every number.
        if (option < 1 || option > q.options.size()) {
            return std::unexpected(
                decision_error(models::DecisionError{.kind = models::DecisionError::Kind::NoSuchOption,
                                                     .number = option,
                                                     .count = q.options.size()}));
        }
        q.answer = q.options[option - 1].label;
        q.chosen = option;
        q.answered_at = now;
        // Only the first option stands for agreeing to the agent's request; any other choice
        // records its label and leaves overlay and plan alone. The project is loaded with the
        // writer this update already holds.
        if (option == 1 && !q.settings.empty()) {
            auto loaded = TRY(load_project(project, &writer));
            apply_requested(task, *index, loaded, now);
        }
        if (option == 1 && !task.questions[*index].drops.empty()) drop_planned(task, *index);
        return task;
    });
}

}  // namespace tolvane::engine
