#pragma once
// The screenshot viewer's body: one screenshot an agent presented for the selected task, at full size,
// with the way to the one before and the next one, its caption, its page address and when it was
// presented. It keeps nothing; the board says which screenshot shows and where its file is.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "models/evidence.hpp"
#include "ui/element.hpp"

namespace tolvane_board::screenshot_view {

inline constexpr std::string_view FILE_MISSING = "The screenshot's file is missing";

struct Shown {
    const tolvane::models::PresentedScreenshot& presented;
    std::size_t index = 0;  // from 0
    std::size_t count = 0;  // of the task's presented screenshots
    // The stored file; none when the store doesn't accept its name.
    std::optional<std::filesystem::path> file;
};

// Called with the index to show instead; the arrows offer only indexes within the count.
using Show = std::function<void(std::size_t)>;

// The whole viewer, its header's close control calling `close`.
ui::AnyElement render(const Shown& shown, Show show, std::function<void()> close);

// The bar a full-size viewer opens with: its label on a 36 px row over a divider, its parts `gap` apart.
ui::Div viewer_header(std::string label, float gap);
// A viewer's own scrolling list along its left side (a diff's files, a task's runs).
ui::Div side_list(std::string_view id, float width);

// What every full-size viewer's header ends with: the hint that escape closes it, and its close control.
ui::Div close_hint();
ui::Div close_control(std::string_view id, std::function<void()> close);

}  // namespace tolvane_board::screenshot_view
