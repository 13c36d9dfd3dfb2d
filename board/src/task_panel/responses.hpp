#pragma once
// The inspector's responses that run as one change about the inspected task: settling triage's open
// suggestions at once, dismissing and restoring a review finding, choosing an answer by its option,
// splitting a plan, and drafting a note on a finding into the task's batch. Each engine change goes
// through the board's response runner (`Board::respond_here`), which reports a failure and reloads.

#include <cstdint>

#include "models/item.hpp"
#include "task_panel/blocks.hpp"

namespace tolvane_board::inspector::respond {

// Takes the open suggestions in ascending number (Covered ones only when planning, and those always
// discarded), answering each `accept`; the first failure stops the rest. Then `plan` moves the task to
// Planning, and accepting on the first-tasks task closes it.
void settle_suggestions(Board& board, bool accept, bool plan, BoardContext& cx);
void dismiss_finding(Board& board, tolvane::models::FindingRef finding, BoardContext& cx);
void restore_finding(Board& board, tolvane::models::FindingRef finding, BoardContext& cx);
void choose_answer(Board& board, std::uint64_t option, BoardContext& cx);
void split_plan(Board& board, BoardContext& cx);

// Whether the task's draft batch holds a note on this finding (same check, run and number).
bool finding_drafted(const Board& board, const tolvane::models::TaskId& task,
                     const tolvane::models::FindingNoted& noted);
// Drafts a note with an empty text on the finding into the selected task's batch, once.
void draft_finding(Board& board, tolvane::models::FindingNoted noted, BoardContext& cx);

}  // namespace tolvane_board::inspector::respond
