#pragma once
// The settings pane's presses: each runs a board operation on the UI thread, if the board is still there.

#include "board/board.hpp"
#include "widgets/semantics.hpp"

namespace tolvane_board::settings {

template <class Op>
semantics::PressHandler press(ui::Context<board::Board>& cx, Op op) {
    return [weak = cx.weak(), op = std::move(op)](const ui::ClickEvent&, ui::Window& window) {
        weak.update([&](board::Board& b, ui::Context<board::Board>& cx) { op(b, window, cx); });
    };
}

}  // namespace tolvane_board::settings
