#pragma once
// The live preview's glue on the board: the texts it tells and how pointer buttons and modifier keys
// reach the page.

#include <cstdint>
#include <string_view>

#include "preview/browser/page.hpp"
#include "ui/pointer.hpp"

namespace tolvane_board::board {

inline constexpr std::string_view OPENING_PREVIEW = "Opening the preview…";
inline constexpr std::string_view NO_DEV_LOGIN = "the task's settings have no development login";
inline constexpr std::string_view NO_PREVIEWS = "the preview browser isn't available";

// The page's modifier bits: Alt 1, Control 2, Command 4, Shift 8.
std::uint32_t page_modifiers(const ui::Modifiers& modifiers);
// The page's name for a pointer button; none for the buttons the page has no name for.
tolvane::preview::browser::MouseButton page_button(ui::MouseButton button);

}  // namespace tolvane_board::board
