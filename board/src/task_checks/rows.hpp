#pragma once
// What the checks and changes parts share for their rows.

#include <string>

#include "board/board.hpp"
#include "notes/note_target.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"

namespace tolvane_board::inspector::rows {

// A row as a hover group named `group`, about `target`: the group makes its hover-only buttons show.
ui::AnyElement noted(board::Board& board, const snapshot::TaskDetail& detail, std::string group, ui::Div row,
                     notes::NoteTarget target, ui::Context<board::Board>& cx);

}  // namespace tolvane_board::inspector::rows
