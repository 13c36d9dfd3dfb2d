#pragma once
// The pieces around what a round showed for a promised result: the card asking whether what was shown
// instead of a demonstration is enough, the changed files behind a screenshot, the page it was taken of
// with the steps that lead there, the line telling that a result is out of date, and "What was built".
// The evidence itself (`shown::Evidence`) is worked out in walk/evidence.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/board.hpp"
#include "models/evidence.hpp"
#include "snapshot/detail.hpp"
#include "task_panel/blocks.hpp"
#include "walk/evidence.hpp"

namespace tolvane_board::inspector::shown {

using tolvane_board::shown::Evidence;

// The path of a page's address: from the first "/" after "://" to the end, "/" when there is none; a
// text without "://" is a path already.
std::string page_path(std::string_view url);
// The address "Open in preview" opens: the preview's address without its trailing "/", then the path.
std::string preview_address_of(std::string_view preview, std::string_view path);

std::optional<ui::AnyElement> unshown_card(const snapshot::TaskDetail& detail, std::uint64_t demonstration,
                                           bool busy, BoardContext& cx);
std::optional<ui::AnyElement> files_behind(const Board& board, std::size_t index,
                                           const tolvane::models::PresentedScreenshot& shot,
                                           BoardContext& cx);
std::optional<ui::AnyElement> page_and_steps(std::size_t index,
                                             const tolvane::models::PresentedScreenshot& shot,
                                             const std::optional<std::string>& preview, bool busy,
                                             BoardContext& cx);
ui::AnyElement stale_line(std::uint64_t round);
std::optional<ui::AnyElement> build_summary(Board& board, const snapshot::TaskDetail& detail, bool busy,
                                            BoardContext& cx);

}  // namespace tolvane_board::inspector::shown
