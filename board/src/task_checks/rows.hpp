#pragma once
// What the checks and changes parts share for their rows.

#include <functional>
#include <string>

#include "notes/note_target.hpp"
#include "ui/element.hpp"
#include "widgets/semantics.hpp"

namespace tolvane_board::task_panel::rows {

// A row about `target` with the draft notes on the target under it and the button that starts one beside
// it, `key` unique among the part's rows. The board draws it while the frame is built.
using Noted =
    std::function<ui::AnyElement(const std::string& key, ui::AnyElement row, notes::NoteTarget target)>;

// A row about `target` as the hover group `group` (its hover-only buttons show while the pointer is over
// it), drawn by `noted`.
ui::AnyElement noted(const Noted& noted, std::string group, ui::Div row, notes::NoteTarget target);

// The box with its role and label, doing `act` when pressed. Like the box's own setters, it takes the box
// being built and hands the same box back, moving none of it.
ui::Div&& press(ui::Div&& element, semantics::NodeRole role, semantics::Label label,
                std::function<void(ui::Window&)> act);

}  // namespace tolvane_board::task_panel::rows
