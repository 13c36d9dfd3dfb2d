#pragma once
// What the settings pane and the check form read of the board and what their presses do, made by the
// board for each frame.

#include "settings/check_form.hpp"
#include "settings/settings.hpp"
#include "ui/entity.hpp"

namespace tolvane_board::board {

class Board;

// Holds references into the board: use it within the frame that made it.
settings::Shown settings_shown(const Board& board);
settings::Actions settings_actions(ui::Context<Board>& cx);
// The check form's, for the project's checks and a task's alike.
check_form::Actions check_form_actions(ui::Context<Board>& cx);

}  // namespace tolvane_board::board
