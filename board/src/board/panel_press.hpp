#pragma once
// For the inspector's views that still press board operations themselves: the board and its context
// under the inspector's names, and the press that records its node and runs an operation on the board.
//
//     inspector::pressed(button, NodeRole::Button, "Send", cx, [](Board& b, ui::Window&, BoardContext& cx) {
//         b.send_batch("", cx);
//     });

#include <functional>

#include "board/board.hpp"
#include "task_panel/blocks.hpp"

namespace tolvane_board::inspector {

using board::Board;
using BoardContext = ui::Context<Board>;

using Act = std::function<void(Board&, ui::Window&, BoardContext&)>;
ui::Div pressed(ui::Div element, semantics::NodeRole role, semantics::Label label, BoardContext& cx, Act act);

}  // namespace tolvane_board::inspector
