#pragma once
// The board's side of the task rail (tree/view.hpp): what the rail shows of the board's own state, and
// what its presses do. The render makes both every frame; each press reaches the board through a weak
// handle.

#include "tree/view.hpp"
#include "ui/entity.hpp"

namespace tolvane_board::board {

class Board;

// Of a board with a snapshot.
tree_view::Shown tree_shown(const Board& board);
tree_view::Actions tree_actions(ui::Context<Board>& cx);

}  // namespace tolvane_board::board
