#pragma once
// The inspector's checks, changes and servers parts as the board shows them: what each reads of the
// board, what its presses do to it, and the parts drawn from those.
//
//     out.push_back(board::checks_part(board, detail, busy, cx));

#include "board/board.hpp"
#include "snapshot/detail.hpp"
#include "task_checks/changes.hpp"
#include "task_checks/checks.hpp"
#include "task_checks/servers.hpp"
#include "ui/element.hpp"

namespace tolvane_board::board {

// The checks part's state and presses; the pieces of other views in it are drawn from `board` for
// `detail` while the frame that asked for them is built.
task_panel::checks::Shown checks_shown(Board& board, const snapshot::TaskDetail& detail,
                                       ui::Context<Board>& cx);
task_panel::checks::Actions checks_actions(ui::Context<Board>& cx);
ui::AnyElement checks_part(Board& board, const snapshot::TaskDetail& detail, bool busy,
                           ui::Context<Board>& cx);

// The changes part's state (the shown task's loaded changes, its draft notes, the files read, the file the
// walk is on) and presses.
task_panel::changes::Shown changes_shown(const Board& board, const snapshot::TaskDetail& detail);
task_panel::changes::Actions changes_actions(Board& board, const snapshot::TaskDetail& detail,
                                             ui::Context<Board>& cx);
ui::AnyElement changes_part(Board& board, const snapshot::TaskDetail& detail, ui::Context<Board>& cx);

// The servers' state (the selected task's statuses and logs, the output beside the preview; the log boxes'
// handler is the parts' own) and presses, the servers part, and the panel beside the live preview of the
// task's worktree.
task_panel::servers::Shown servers_shown(const Board& board, const snapshot::TaskDetail& detail);
task_panel::servers::Actions servers_actions(ui::Context<Board>& cx);
ui::AnyElement servers_part(Board& board, const snapshot::TaskDetail& detail, bool busy,
                            ui::Context<Board>& cx);
ui::AnyElement preview_servers(Board& board, const snapshot::TaskDetail& detail, ui::Context<Board>& cx);

}  // namespace tolvane_board::board
