#pragma once
// The screenshot viewer: one screenshot an agent presented for the selected task, at full size, with the
// way to the one before and the next one (and a reel of them all), its caption, its page address and when
// it was presented, and the notes drafted about it. It keeps nothing; every press is a board operation.
// Also the small pictures of screenshots the other views show.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "feedback_draft/feedback_draft.hpp"
#include "models/evidence.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"
#include "ui/image.hpp"

namespace tolvane_board::board {
class Board;
}

namespace tolvane_board::screenshot_view {

inline constexpr std::string_view FILE_MISSING = "The screenshot's file is missing";

// The whole viewer for presented screenshot `index` (from 0, within the detail's list): the picture,
// the arrows to its neighbours, its caption and address, the draft notes written about it, the Note
// button, and while a note is written about it the region selection and the composer bar.
ui::AnyElement render(const board::Board& board, const snapshot::TaskDetail& detail, std::size_t index,
                      ui::Context<board::Board>& cx);

// The texts of the draft notes about that screenshot, in draft order.
std::vector<std::string> notes_on(std::span<const feedback_draft::DraftNote> drafts,
                                  const tolvane::models::Screenshot& shot);

// One tile for each presented screenshot, the shown one outlined, each with its number and the count of
// draft notes about it; a press shows that one.
ui::AnyElement film_reel(const board::Board& board, const snapshot::TaskDetail& detail, std::size_t shown,
                         std::string_view id, ui::Size picture, ui::Context<board::Board>& cx);

// An image in a box of a fixed size, fitted whole ("contain") or covering it.
ui::AnyElement sized(ui::Img image, ui::Size size, ui::ObjectFit fit);
// A draft note's own picture, framed for the list of draft notes.
ui::AnyElement note_thumbnail(ui::Img image);
// For a draft note about a presented screenshot (at `position` in the draft list): the whole screenshot,
// small, opening the viewer at it; none when the screenshot is no longer presented or has no stored path.
std::optional<ui::AnyElement> frame_for(const board::Board& board, const snapshot::TaskDetail& detail,
                                        const tolvane::models::Screenshot& shot, std::size_t position,
                                        ui::Context<board::Board>& cx);

// The bar a full-size viewer opens with: its label on a 36 px row over a divider, its parts `gap` apart.
ui::Div viewer_header(std::string label, float gap);
// A viewer's own scrolling list along its left side (a diff's files, a task's runs).
ui::Div side_list(std::string_view id, float width);

// What every full-size viewer's header ends with: the hint that escape closes it, and its close control.
ui::Div close_hint();
ui::Div close_control(std::string_view id, std::function<void()> close);

}  // namespace tolvane_board::screenshot_view
