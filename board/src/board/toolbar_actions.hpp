#pragma once
// The board's side of the window's chrome (widgets/toolbar.hpp): what the title bar shows of the board
// beyond its snapshot, and what the title bar's, the notices menu's and the filter bar's presses do. The
// render makes them every frame; each press reaches the board through a weak handle.

#include "ui/entity.hpp"
#include "widgets/toolbar.hpp"

namespace tolvane_board::board {

class Board;

toolbar::TitleBarState title_bar_state(const Board& board);
toolbar::TitleBarActions title_bar_actions(ui::Context<Board>& cx);
toolbar::NoticesActions notices_actions(ui::Context<Board>& cx);
toolbar::FilterBarActions filter_bar_actions(ui::Context<Board>& cx);

}  // namespace tolvane_board::board
