#pragma once
// A task's feedback batch as the board keeps it: its draft notes and its review verdicts, written to the
// task's kept file after every change (`Board::keep_batch`) and restored from the kept files at start.

#include <map>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine.hpp"
#include "feedback_draft/feedback_draft.hpp"
#include "kept_batch/kept_batch.hpp"
#include "models/ids.hpp"
#include "snapshot/detail.hpp"
#include "ui/entity.hpp"
#include "walk/walk.hpp"

namespace tolvane_board::board {

class Board;

using Verdicts = std::unordered_map<walk::Thing, walk::Verdict>;

namespace feedback {

// What the kept records restore: the draft notes and the verdicts per task.
struct Restored {
    std::map<tolvane::models::TaskId, std::vector<feedback_draft::DraftNote>> drafts;
    std::map<tolvane::models::TaskId, Verdicts> verdicts;
};

// Turns the records, in the order read, into draft notes and verdict maps: a later record of a task
// replaces an earlier one's lists, a record without notes (or verdicts) leaves that map alone. A note's
// picture that no longer decodes adds its text to `problems` and the note comes back without it.
Restored kept_batches(std::vector<kept_batch::Kept> records, std::vector<std::string>& problems);

// A send that was on its way when the board stopped, settled from what the task holds: a task that has
// the batch's id was given it, so its notes and the verdicts go; otherwise (also when the task can't be
// read) the notes go back ahead of the draft. True when the record changed.
bool settle_sending(kept_batch::Kept& record, const tolvane::engine::Engine& engine);

// Whether these draft notes of the detail's task ask for any change to its plan: without a plan, any
// note does; with one, all but answers to decisions that take the option the plan already picks.
bool changes_plan(const snapshot::TaskDetail& detail, std::span<const feedback_draft::DraftNote> notes);

// The diff view's rows rebuilt after the task's draft notes changed, so its line notes follow them.
void refresh_diff_rows(Board& board, ui::Context<Board>& cx);

}  // namespace feedback
}  // namespace tolvane_board::board
