#pragma once
// Two small pieces the feedback batch and the plan's work-item rows share: the two-line body of a note or
// work item (its title in mono, its text in markdown), and a screenshot in a 140 px frame, letterboxed.

#include <optional>
#include <string_view>

#include "ui/element.hpp"

namespace tolvane_board::marked_words {

ui::Div note_body(std::string_view title, std::string_view body,
                  std::optional<ui::AnyElement> extra = std::nullopt);
ui::Div screenshot_image(ui::Img image);

}  // namespace tolvane_board::marked_words
