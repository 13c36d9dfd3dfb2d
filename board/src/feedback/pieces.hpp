#pragma once
// Small pieces the feedback views take from the notes they list: what a note is on and says, the target
// whose words a plan or text note quotes, a presented screenshot's framed picture, taking a note out of
// the batch, and one work item's row.

#include <cstddef>
#include <optional>
#include <string>

#include "engine/notes.hpp"
#include "notes/note_target.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/blocks.hpp"

namespace tolvane_board::inspector::feedback {

// A one-line text naming what the note is on ("src/app.rs:12", "Step 2, “the quote”", "D3", …): the
// notes' own `notes::describe`.
std::string describe_note(const tolvane::engine::jobs::NewNote& note);
// The note's own words; empty for approvals, decisions and redraw requests.
std::string text_of(const tolvane::engine::jobs::NewNote& note);
// The target a plan or text note quotes words of; none for the other kinds.
std::optional<notes::NoteTarget> text_target_of(const tolvane::engine::jobs::NewNote& note);

// The presented screenshot the note is on, framed; pressing it opens the screenshot large.
std::optional<ui::AnyElement> presented_frame(Board& board, const tolvane::engine::jobs::PresentedNote& note,
                                              BoardContext& cx);
// Takes draft note `index` out of the selected task's batch and keeps the batch.
void remove_draft_note(Board& board, std::size_t index, BoardContext& cx);

// One work item: its status icon, id, place, text and screenshot, skip reason and the agent's reply.
ui::AnyElement item_row(Board& board, const snapshot::TaskDetail& detail, const snapshot::ItemView& item);
// "Skipped: {}"; the agent's reply as a quoted block.
ui::AnyElement skip_reason(std::string_view reason);
ui::AnyElement answer_block(std::string_view text);

}  // namespace tolvane_board::inspector::feedback
