/*
 * Hands a row to the board's drawing callback as its own hover group, and turns a press callback
 * into the click handler of a labelled box.
 */
#include "task_checks/rows.hpp"

#include <utility>

namespace tolvane_board::task_panel::rows {

ui::AnyElement noted(const Noted& noted, std::string group, ui::Div row, notes::NoteTarget target) {
    // Copied before `group` is moved from, as the call's arguments have no fixed order.
    auto key = group;
    return noted(key, std::move(row).group(std::move(group)), std::move(target));
}

ui::Div&& press(ui::Div&& element, semantics::NodeRole role, semantics::Label label,
                std::function<void(ui::Window&)> act) {
    return semantics::on_press(std::move(element), role, std::move(label),
                               [act = std::move(act)](const ui::ClickEvent&, ui::Window& w) { act(w); });
}

}  // namespace tolvane_board::task_panel::rows
