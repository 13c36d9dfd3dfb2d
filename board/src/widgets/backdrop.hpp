#pragma once
// The dimmed layer under a modal panel (the command palette, the new-project dialog): it covers the
// window, takes the pointer so nothing behind the panel can be pressed, and holds the panel centred
// near the top.

#include <string>

#include "ui/element.hpp"

namespace tolvane_board::widgets {

ui::AnyElement modal_backdrop(std::string id, ui::Div panel);

}  // namespace tolvane_board::widgets
