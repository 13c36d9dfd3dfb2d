#pragma once
// What the checks and changes parts share for their rows.

#include <string>

#include "board/board.hpp"
#include "notes/note_target.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"

namespace tolvane_board::inspector::rows {

// A row about `target` as the hover group `group` (its hover-only buttons show while the pointer is over
// it), with the draft notes on the target under it and the button that starts one beside it.
ui::AnyElement noted(board::Board& board, const snapshot::TaskDetail& detail, std::string group, ui::Div row,
                     notes::NoteTarget target, ui::Context<board::Board>& cx);

}  // namespace tolvane_board::inspector::rows
