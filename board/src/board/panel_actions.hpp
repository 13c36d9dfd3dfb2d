#pragma once
// What the board gives the task inspector each frame: what the panel reads of the board for the selected
// task, and its presses as board operations.
//
//     auto shown = board::panel_shown(board, detail);
//     auto actions = board::panel_actions(cx);

#include "board/board.hpp"
#include "panel_blocks/slots.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/shown.hpp"
#include "task_panel/status.hpp"

namespace tolvane_board::board {

task_panel::Shown panel_shown(const Board& board, const snapshot::TaskDetail& detail);
task_panel::Actions panel_actions(ui::Context<Board>& cx);
// The other views the inspector shows, drawn over the board while the frame is built.
panel_blocks::slots::Slots panel_slots(Board& board, ui::Context<Board>& cx);

// The review findings block under a check: what it reads for the task, and its presses.
task_panel::status::FindingsShown findings_shown(Board& board, const snapshot::TaskDetail& detail);
task_panel::status::FindingsActions findings_actions(ui::Context<Board>& cx);

}  // namespace tolvane_board::board
