#pragma once
// The check form, in which a check is added or edited, and the buttons of one check row (run earlier,
// run later, edit, remove), shown while the pointer is over the row. The settings pane shows them for the
// project's checks; the task inspector can show them for a task's own checks: a form opened for one list
// shows only with that list.

#include <cstddef>
#include <optional>
#include <string>

#include "board/board.hpp"
#include "snapshot/views.hpp"
#include "ui/element.hpp"

namespace tolvane_board::check_form {

using board::Board;
using Cx = ui::Context<Board>;

// The form, or nothing unless the board edits a check form of this list (`project`: the project's list).
std::optional<ui::AnyElement> check_form(const Board& board, bool project, bool has_servers, Cx& cx);
// The form in the inspector's box, or nothing.
std::optional<ui::AnyElement> boxed_form(std::optional<ui::AnyElement> form);
// The four buttons of a check row at `index` of `count`, in the hover group `group`.
ui::AnyElement check_buttons(const snapshot::CheckView& check, std::size_t index, std::size_t count,
                             bool project, const std::string& group, bool busy, Cx& cx);

}  // namespace tolvane_board::check_form
