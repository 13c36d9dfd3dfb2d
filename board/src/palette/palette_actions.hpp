#pragma once
// The command palette's own actions: moving its highlight. The palette's element declares the key context
// "CommandPalette" and listens for both; the board's key table binds up and down to them there.

#include <string_view>

#include "ui/action.hpp"

namespace tolvane_board::palette {

struct SelectNext : ui::UnitAction<SelectNext> {
    static constexpr std::string_view action_name = "command_palette::SelectNext";
};
TOLVANE_REGISTER_ACTION(SelectNext);

struct SelectPrevious : ui::UnitAction<SelectPrevious> {
    static constexpr std::string_view action_name = "command_palette::SelectPrevious";
};
TOLVANE_REGISTER_ACTION(SelectPrevious);

inline constexpr std::string_view PALETTE_CONTEXT = "CommandPalette";

}  // namespace tolvane_board::palette
