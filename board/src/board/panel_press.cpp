/*
 * Wraps an element so that a click runs an operation on the board, reached through a weak handle
 * that the click handler keeps.
 */
#include "board/panel_press.hpp"

namespace tolvane_board::inspector {

ui::Div pressed(ui::Div element, semantics::NodeRole role, semantics::Label label, BoardContext& cx,
                Act act) {
    return semantics::on_press(
        std::move(element), role, std::move(label),
        [weak = cx.weak(), act = std::move(act)](const ui::ClickEvent&, ui::Window& w) {
            weak.update([&](Board& b, BoardContext& cx) { act(b, w, cx); });
        });
}

}  // namespace tolvane_board::inspector
