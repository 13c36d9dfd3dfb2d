#pragma once
// What the board gives the plan chapter, and every page of markable texts, each frame: what they read of
// the board for the task shown, and their presses as board operations.
//
//     auto parts = plan_chapter::plan(board::plan_shown(board, detail), detail, wide, busy,
//                                     board::plan_actions(cx));

#include "board/board.hpp"
#include "plan_chapter/shown.hpp"
#include "snapshot/detail.hpp"

namespace tolvane_board::board {

plan_chapter::PageShown page_shown(const Board& board, const TaskId& task);
plan_chapter::PageActions page_actions(ui::Context<Board>& cx);

plan_chapter::Shown plan_shown(const Board& board, const snapshot::TaskDetail& detail);
plan_chapter::Actions plan_actions(ui::Context<Board>& cx);

}  // namespace tolvane_board::board
