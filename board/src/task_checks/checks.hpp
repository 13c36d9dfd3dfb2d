#pragma once
// The inspector's "Checks" part: every check the task must pass (the project's as they apply to it, then
// the task's own) with its last result, a failed run's last lines and a review's findings; the button that
// runs them all in the worktree; and the task's own checks added, edited, moved and removed through the
// shared check form and row buttons. Also the card of the worktree's setup while it runs or after it failed,
// which the build progress panel shows.
//
//     std::move(chapter).child(inspector::checks::checks(board, detail, busy, cx));

#include <optional>
#include <string>

#include "board/board.hpp"
#include "snapshot/detail.hpp"
#include "ui/color.hpp"
#include "ui/element.hpp"

namespace tolvane_board::inspector::checks {

using board::Board;
using BoardContext = ui::Context<Board>;

// How a check's result icon is drawn: the icon's asset and its colour.
struct StatusLook {
    std::string_view icon;
    ui::Color colour;
    bool operator==(const StatusLook&) const = default;
};
StatusLook status_look(const snapshot::CheckView& check);

// The row's label for where a check comes from: "project", "this task's setting changes", "task".
std::string_view origin_label(std::uint8_t origin);

// The run button's tooltip: the reason it can't run, capitalised, or what it does.
std::string run_tooltip(const snapshot::ActionView& run);

ui::AnyElement checks(Board& board, const snapshot::TaskDetail& detail, bool busy, BoardContext& cx);

// The setup card for the task's setup view (running or failed).
ui::AnyElement setup_card(const snapshot::SetupView& setup, const tolvane::models::ProjectId& project,
                          const tolvane::models::TaskId& task, bool busy, BoardContext& cx);

}  // namespace tolvane_board::inspector::checks
