#include "board/feedback.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "board/board.hpp"
#include "telemetry.hpp"

namespace tolvane_board::board {

namespace tt = tolvane::telemetry;
using tolvane::engine::jobs::NewNote;

namespace {
constexpr std::string_view TARGET = "tolvane_board::board::feedback";
}  // namespace

namespace feedback {

Restored kept_batches(std::vector<kept_batch::Kept> records, std::vector<std::string>& problems) {
    Restored out;
    for (auto& record : records) {
        std::vector<feedback_draft::DraftNote> notes;
        notes.reserve(record.notes.size());
        for (auto& kept : record.notes) {
            feedback_draft::DraftNote draft{std::move(kept.note)};
            // Every picture is decoded, so a damaged one is reported whether or not it showed.
            if (const auto* png = feedback_draft::picture_of(draft.note)) {
                auto drawn = feedback_draft::as_drawn(*png);
                if (!drawn) {
                    problems.push_back(std::move(drawn.error()));
                } else if (kept.thumbnail) {
                    draft.thumbnail = feedback_draft::thumbnail_of(*drawn);
                }
            }
            notes.push_back(std::move(draft));
        }
        if (!notes.empty()) out.drafts.insert_or_assign(record.task, std::move(notes));
        if (!record.verdicts.empty()) {
            Verdicts verdicts;
            for (auto& [thing, verdict] : record.verdicts)
                verdicts.insert_or_assign(std::move(thing), verdict);
            out.verdicts.insert_or_assign(record.task, std::move(verdicts));
        }
    }
    return out;
}

bool settle_sending(kept_batch::Kept& record, const tolvane::engine::Engine& engine) {
    if (!record.sending) return false;
    auto sending = std::move(*record.sending);
    record.sending.reset();
    auto task = engine.load_task(sending.project, record.task);
    const bool given = task && std::any_of(task->feedback.begin(), task->feedback.end(),
                                           [&](const tolvane::models::Feedback& batch) {
                                               return batch.batch == sending.batch;
                                           });
    if (given) {
        record.verdicts.clear();
    } else {
        sending.notes.insert(sending.notes.end(), std::make_move_iterator(record.notes.begin()),
                             std::make_move_iterator(record.notes.end()));
        record.notes = std::move(sending.notes);
    }
    tt::info(TARGET,
             given ? "a batch sent before the stop was given" : "a batch sent before the stop wasn't given",
             {{"task", record.task.short_form()}});
    return true;
}

bool changes_plan(const snapshot::TaskDetail& detail, std::span<const feedback_draft::DraftNote> notes) {
    if (!detail.plan) return !notes.empty();
    const auto& decisions = detail.plan->decisions;
    for (const auto& draft : notes) {
        const auto* answer = draft.note.get_if<NewNote::Decision>();
        if (!answer) return true;
        const auto* option = std::get_if<tolvane::models::ChoiceOption>(&answer->choice);
        if (!option) return true;
        if (answer->number == 0 || answer->number > decisions.size()) return true;
        const auto& pick = decisions[answer->number - 1].pick;
        if (!pick || *pick != option->number) return true;
    }
    // Nothing, or only answers that confirm the agent's picks.
    return false;
}

void refresh_diff_rows(Board& board, ui::Context<Board>& cx) {
    board.refresh_diff_rows();
    cx.notify();
}

}  // namespace feedback

bool Board::keep_batch(const TaskId& task) {
    kept_batch::Kept kept{task};
    if (auto it = drafts.find(task); it != drafts.end()) {
        for (const auto& draft : it->second) kept.notes.push_back({draft.note, draft.thumbnail.has_value()});
    }
    if (auto it = verdicts.find(task); it != verdicts.end()) {
        for (const auto& said : it->second) kept.verdicts.push_back(said);
    }
    if (auto it = sending.find(task); it != sending.end()) kept.sending = it->second;
    if (auto kept_ok = kept_batch::keep(services.data_dir, kept); !kept_ok) {
        tt::warn(TARGET, "the draft couldn't be kept",
                 {{"task", task.short_form()}, {"error", kept_ok.error().text()}});
        pending_problem = fmt::format("Can't keep the draft: {}", kept_ok.error().text());
        return false;
    }
    return true;
}

void Board::restore_batches() {
    auto read = kept_batch::kept(services.data_dir);
    std::vector<TaskId> settled;
    for (auto& record : read.records)
        if (feedback::settle_sending(record, *services.engine)) settled.push_back(record.task);
    auto restored = feedback::kept_batches(std::move(read.records), read.problems);
    for (auto& [task, notes] : restored.drafts) drafts.insert_or_assign(task, std::move(notes));
    for (auto& [task, said] : restored.verdicts) verdicts.insert_or_assign(task, std::move(said));
    // Their files are written again without the send, so the next start doesn't ask again.
    for (const auto& task : settled) keep_batch(task);
    // An earlier start-up problem (the default filters, the recovery) is the one told.
    if (!read.problems.empty() && !pending_problem)
        pending_problem = fmt::format("Can't read a kept draft: {}", fmt::join(read.problems, "; "));
}

bool Board::batch_changes_plan(const snapshot::TaskDetail& detail) const {
    auto it = drafts.find(detail.id);
    if (it == drafts.end()) return feedback::changes_plan(detail, {});
    return feedback::changes_plan(detail, it->second);
}

}  // namespace tolvane_board::board
