// A batch of the user's feedback on a task: one item for its text and one per note, each anchored to
// what the note is on, so that the agent's next round on the task deals with it.

#include "models/feedback.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <utility>

#include "engine.hpp"
#include "engine/notes.hpp"
#include "models/decision.hpp"
#include "models/evidence.hpp"
#include "models/item.hpp"
#include "models/task.hpp"
#include "models/text.hpp"
#include "persistence/store.hpp"
#include "try.hpp"

namespace tolvane::engine {

namespace {

using jobs::NewNote;
using models::WorkItem;

// Gives a string of its own, so an item's text doesn't depend on the note it was cut from, whose
// other fields are moved out below.
std::string trimmed(std::string_view text) {
    return std::string(models::trim(text));
}

}  // namespace

// Checks the whole batch first, then turns it into items on a loaded copy of the task and saves
// that copy once at the end; an error on the way returns before the task is saved. `notes` is
// taken by value because its fields are moved into the items.
Result<models::Task> Engine::give_feedback_batch(const models::ProjectId& project,
                                                 const models::TaskId& task_id, std::string_view text,
                                                 std::vector<NewNote> notes, models::Timestamp given,
                                                 std::optional<models::BatchId> batch) const {
    const std::string said = trimmed(text);
    // Blank text is fine as long as there are notes; it then adds no item.
    if (said.empty() && notes.empty()) return std::unexpected(EngineError::blank("feedback"));
    // One blank note refuses the whole batch, before the store is touched.
    for (const auto& note : notes)
        if (!jobs::says_something(note)) return std::unexpected(EngineError::blank("note"));

    // The writer comes before the load, as in `update_task`: a task loaded earlier could be out of
    // date by the time the save overwrites it.
    auto writer = TRY_AS(store_->writer(), EngineError::store);
    auto task = TRY_AS(store_->load_task(project, task_id), EngineError::store);
    // A batch id already on the task means the same batch was sent again: the call succeeds and
    // adds nothing. This comes before the stage check, so a repeat still succeeds once the task
    // has reached Merging. Without an id, sending twice adds the feedback twice. Inside the
    // lambda, `given` is the earlier feedback, not the timestamp.
    if (batch && std::any_of(task.feedback.begin(), task.feedback.end(),
                             [&](const models::Feedback& given) { return given.batch == batch; }))
        return task;
    using models::TaskStage;
    if (task.stage == TaskStage::Merging || task.stage == TaskStage::Done ||
        task.stage == TaskStage::Cancelled)
        return std::unexpected(EngineError::no_feedback_in(task.stage));

    // The picture of a region becomes a screenshot of the task, which the item's anchor names.
    auto saved_picture = [&](const std::string& png, const std::string& url) -> Result<models::Screenshot> {
        // The picture is stored before its item exists, because the anchor needs the file name the
        // store gives back.
        auto file = TRY_AS(writer->save_screenshot(project, task_id, png), EngineError::store);
        return models::Screenshot{.file = std::move(file), .url = url};
    };

    std::vector<WorkItem> items;
    // The batch's text comes first and has no anchor; the notes follow in the order given.
    if (!said.empty()) items.push_back(WorkItem::about(said, std::nullopt));
    for (auto& note : notes) {
        if (auto* n = std::get_if<jobs::CodeNote>(&note.value)) {
            items.push_back(
                WorkItem::about(trimmed(n->text), models::CodeAnchor{.path = std::move(n->path),
                                                                     .line = n->line,
                                                                     .removed = n->removed,
                                                                     .code = std::move(n->code)}));
        } else if (auto* n = std::get_if<jobs::PreviewNote>(&note.value)) {
            // A picture that can't be stored ends the call, so the batch is never recorded with a
            // note missing.
            auto shot = TRY(saved_picture(n->png, n->url));
            items.push_back(WorkItem::about(trimmed(n->text), models::PreviewAnchor{std::move(shot)}));
        } else if (auto* n = std::get_if<jobs::PresentedNote>(&note.value)) {
            // This note brings a screenshot already made, so nothing is stored for it.
            items.push_back(
                WorkItem::about(trimmed(n->text), models::PreviewAnchor{std::move(n->screenshot)}));
        } else if (auto* n = std::get_if<jobs::PlanNote>(&note.value)) {
            WorkItem item = WorkItem::about(
                trimmed(n->text),
                models::PlanAnchor{.entry = n->entry, .step = n->step, .quote = std::move(n->quote)});
            // `about` takes only the text and the anchor, so the note's proposed change is added
            // afterwards.
            item.change = std::move(n->change);
            items.push_back(std::move(item));
        } else if (auto* n = std::get_if<jobs::CheckNote>(&note.value)) {
            items.push_back(WorkItem::about(trimmed(n->text), models::CheckAnchor{std::move(n->name)}));
        } else if (auto* n = std::get_if<jobs::FileNote>(&note.value)) {
            items.push_back(WorkItem::about(trimmed(n->text), models::FileAnchor{std::move(n->path)}));
        } else if (auto* n = std::get_if<jobs::TextNote>(&note.value)) {
            WorkItem item = WorkItem::about(
                trimmed(n->text), models::TextAnchor{.place = n->place, .quote = std::move(n->quote)});
            item.change = std::move(n->change);
            items.push_back(std::move(item));
        } else if (auto* n = std::get_if<jobs::DesignNote>(&note.value)) {
            auto shot = TRY(saved_picture(n->png, n->url));
            items.push_back(WorkItem::about(
                trimmed(n->text),
                models::Boxed<models::DesignNoted>(models::DesignNoted{.design = n->design,
                                                                       .title = std::move(n->title),
                                                                       .state = std::move(n->state),
                                                                       .round = n->round,
                                                                       .screenshot = std::move(shot)})));
        } else if (auto* n = std::get_if<jobs::FindingNote>(&note.value)) {
            items.push_back(
                WorkItem::about(trimmed(n->text), models::Boxed<models::FindingNoted>(std::move(n->noted))));
        } else if (auto* n = std::get_if<jobs::ApprovedNote>(&note.value)) {
            // An approval asks for no work: it has no text and starts as Done, which lets a batch
            // of approvals count as closed below.
            WorkItem item = WorkItem::about("", std::move(n->anchor));
            item.approved = true;
            item.status = models::ItemStatus::Done;
            items.push_back(std::move(item));
        } else if (auto* n = std::get_if<jobs::DecisionNote>(&note.value)) {
            // The choice is made on the loaded task, so it is stored only with the save at the
            // end. Options count from 1: choosing number 2 on decision 3 reads `options[1]`, and
            // with the label "SQLite" the answer becomes "SQLite. Revise the plan to follow it."
            // An answer in the user's own words is used as it is, without that sentence.
            auto decided = TRY_AS(task.decide(n->number, n->choice, given), EngineError::plan);
            const models::Decision& decision = *decided;
            std::string answer;
            if (const auto* own = std::get_if<models::ChoiceOther>(&*decision.choice))
                answer = trimmed(own->text);
            else
                answer = fmt::format(
                    "{}. Revise the plan to follow it.",
                    decision.options[std::get<models::ChoiceOption>(*decision.choice).number - 1].label);
            // No anchor is needed, as the sentence itself names the decision and its question.
            items.push_back(WorkItem::about(
                fmt::format("On D{}, \"{}\": {}", n->number, decision.question, answer), std::nullopt));
        } else if (auto* n = std::get_if<jobs::RedrawNote>(&note.value)) {
            items.push_back(WorkItem::about(
                fmt::format("Draw design {}, \"{}\", again: a new round of it, taking in the notes on it.",
                            n->design, n->title),
                std::nullopt));
        }
    }

    // Has to be worked out before the items are moved into the feedback. Two approvals give a
    // batch applied at `given`; an approval with one open item leaves `applied_at` empty.
    const bool all_closed = std::all_of(items.begin(), items.end(), [](const WorkItem& item) {
        return item.status == models::ItemStatus::Done || item.status == models::ItemStatus::Skipped;
    });
    // `finish_job` compares this stage and time with the running job's: unapplied feedback given
    // after the run started keeps that run from being failed for unfinished work.
    task.feedback.push_back(models::Feedback{.stage = task.stage,
                                             .given_at = given,
                                             .applied_at = all_closed ? std::optional(given) : std::nullopt,
                                             .items = std::move(items),
                                             .batch = batch});
    // Set after the loop, so it takes the plan as it stands once the batch's decisions are made.
    if (task.stage == TaskStage::Planning) task.plan_seen = task.plan;
    // Feedback in the stage the agent failed in is the retry.
    if (task.agent_failure && task.agent_failure->stage == task.stage) {
        // Moving out of an optional leaves it holding a value, so without the reset the task would
        // still count as failed. A failure from another stage stays where it is.
        task.retried_failure = std::move(task.agent_failure);
        task.agent_failure.reset();
    }
    task.updated_at = given;
    TRY_AS(writer->save_task(task), EngineError::store);
    return task;
}

}  // namespace tolvane::engine
