#pragma once
// The plan's designs as the board shows them: what the part reads of the board (the shown tabs, the
// designs looked at, the draft notes, the designs' notes as marked texts), what its presses do to it, and
// the part drawn from those.
//
//     if (auto part = board::designs(board, detail, wide, notes, cx)) page.child(std::move(*part));

#include <optional>
#include <vector>

#include "board/board.hpp"
#include "panel_blocks/slots.hpp"
#include "plan_designs/designs.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"

namespace tolvane_board::board {

// The part's state for `detail`; its markup is drawn from `board` while the frame that asked is built.
plan_designs::Shown designs_shown(Board& board, const snapshot::TaskDetail& detail, bool wide,
                                  ui::Context<Board>& cx);
plan_designs::Actions designs_actions(ui::Context<Board>& cx);

std::optional<ui::AnyElement> designs(Board& board, const snapshot::TaskDetail& detail, bool wide,
                                      std::vector<panel_blocks::slots::MarginNote>& notes,
                                      ui::Context<Board>& cx);

}  // namespace tolvane_board::board
