#pragma once
// The check form, in which a check is added or edited, and the buttons of one check row (run earlier,
// run later, edit, remove), shown while the pointer is over the row. The settings pane shows them for the
// project's checks; the task inspector can show them for a task's own checks: a form opened for one list
// shows only with that list.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "editing/editing.hpp"
#include "models/check.hpp"
#include "snapshot/views.hpp"
#include "ui/element.hpp"

namespace tolvane_board::check_form {

using board::editing::CheckFormKind;

// What the form's and the rows' presses do. The form's choices and switches change the open check form
// and do nothing once it is closed.
struct Actions {
    ui::Handler<void(const CheckFormKind&)> set_kind;
    ui::Handler<void(tolvane::models::Blocks)> set_blocks;
    ui::Handler<void()> flip_servers;
    ui::Handler<void()> flip_optional;
    // A row's buttons: `project` tells the project's list from the task's.
    ui::Handler<void(const std::string& name, bool project, std::size_t position)> move_check;
    ui::Handler<void(const tolvane::models::CheckDefinition&, bool project, ui::Window&)> edit_check;
    ui::Handler<void(const std::string& name, bool project)> remove_check;
};

// The form, or nothing unless the board edits a check form of this list (`project`: the project's list).
std::optional<ui::AnyElement> check_form(const std::optional<board::editing::Editing>& editing, bool project,
                                         bool has_servers, const Actions& actions);
// The form in the inspector's box, or nothing.
std::optional<ui::AnyElement> boxed_form(std::optional<ui::AnyElement> form);
// The four buttons of a check row at `index` of `count`, in the hover group `group`.
ui::AnyElement check_buttons(const snapshot::CheckView& check, std::size_t index, std::size_t count,
                             bool project, const std::string& group, bool busy, const Actions& actions);

}  // namespace tolvane_board::check_form
