#pragma once
// The settings lens of a plan under review as the board shows it: what its presses do to the board (answer
// changes, open a change's form, give a secret's value) and the lens drawn with the board's focus and
// open form.
//
//     out.push_back(board::settings_lens(board, detail, busy, cx));

#include "board/board.hpp"
#include "setting_changes/lens.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"

namespace tolvane_board::board {

task_panel::setting_changes::Actions setting_changes_actions(ui::Context<Board>& cx);
// Giving a secret's value alone, for a question that asks for one.
task_panel::setting_changes::GiveSecret give_secret_action(ui::Context<Board>& cx);

ui::AnyElement settings_lens(Board& board, const snapshot::TaskDetail& detail, bool busy,
                             ui::Context<Board>& cx);

}  // namespace tolvane_board::board
