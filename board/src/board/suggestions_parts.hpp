#pragma once
// Triage's suggestions as the board shows them: what the "Proposed changes" card reads of the board (the
// reasons shown, the descriptions shown whole, the change focus), what its presses do to it, and the card's
// rows and the covered question drawn from those.
//
//     if (auto row = board::suggestion_card_row(board, detail, number, cx)) box.child(std::move(*row));

#include <cstdint>
#include <optional>

#include "board/board.hpp"
#include "snapshot/detail.hpp"
#include "suggestions/view.hpp"
#include "ui/element.hpp"

namespace tolvane_board::board {

// The card's state for `detail`; its markup is drawn from `board` while the frame that asked is built.
task_panel::suggestions::Shown suggestions_shown(Board& board, const snapshot::TaskDetail& detail,
                                                 ui::Context<Board>& cx);
task_panel::suggestions::Actions suggestions_actions(ui::Context<Board>& cx);

std::optional<ui::AnyElement> suggestion_card_row(Board& board, const snapshot::TaskDetail& detail,
                                                  std::uint64_t number, ui::Context<Board>& cx);
std::optional<ui::AnyElement> suggestion_tree(Board& board, const snapshot::TaskDetail& detail,
                                              ui::Context<Board>& cx);
std::optional<ui::AnyElement> covered_decision(const snapshot::TaskDetail& detail, bool busy,
                                               ui::Context<Board>& cx);

}  // namespace tolvane_board::board
