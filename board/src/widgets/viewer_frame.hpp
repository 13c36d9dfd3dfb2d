#pragma once
// The frame every full-size viewer shares: the header bar it opens with, the list along its left side, and
// what its header ends with (the hint that escape closes it and the close control).

#include <functional>
#include <string>
#include <string_view>

#include "ui/element.hpp"

namespace tolvane_board::widgets {

// The bar a full-size viewer opens with: its label on a 36 px row over a divider, its parts `gap` apart.
ui::Div viewer_header(std::string label, float gap);
// A viewer's own scrolling list along its left side (a diff's files, a task's runs).
ui::Div side_list(std::string_view id, float width);

// What every full-size viewer's header ends with: the hint that escape closes it, and its close control.
ui::Div close_hint();
ui::Div close_control(std::string_view id, ui::Handler<void()> close);

}  // namespace tolvane_board::widgets
