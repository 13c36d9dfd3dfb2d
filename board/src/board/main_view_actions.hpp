#pragma once
// What the main view reads of the board and what its presses do, made by the board for each frame.

#include "main_view/main_view.hpp"
#include "ui/entity.hpp"

namespace tolvane_board::board {

class Board;

// Holds references into the board: use it within the frame that made it.
main_view::Shown main_view_shown(const Board& board);
main_view::Actions main_view_actions(const Board& board, ui::Context<Board>& cx);

}  // namespace tolvane_board::board
