#pragma once
// What the board gives the viewers that show a picture large (a presented screenshot, a design, a design
// beside what was built) and the composer bar every note-taking view shows: what they read of the board
// for the task shown, and what their presses do to it.
//
//     screenshot_view::render(detail, index, screenshot_view_shown(board, detail),
//     screenshot_view_actions(cx))

#include "design_view/design_view.hpp"
#include "notes/composer.hpp"
#include "screenshot_view/screenshot_view.hpp"
#include "snapshot/detail.hpp"
#include "ui/entity.hpp"

namespace tolvane_board::board {

class Board;

// The composer bar's presses: add the typed note to the task's draft, or close the composer.
notes::ComposerActions composer_actions(ui::Context<Board>& cx);

// What the screenshot viewer (and a draft note's frame of a screenshot) reads for `detail`'s task.
screenshot_view::Shown screenshot_view_shown(const Board& board, const snapshot::TaskDetail& detail);
screenshot_view::Actions screenshot_view_actions(ui::Context<Board>& cx);

// What the design views read for `detail`'s task, and their presses.
design_view::Shown design_view_shown(const Board& board, const snapshot::TaskDetail& detail);
design_view::Actions design_view_actions(ui::Context<Board>& cx);

}  // namespace tolvane_board::board
