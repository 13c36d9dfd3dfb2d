#pragma once
// A proposed new description as the lines it adds, removes and keeps: a line diff of the old and the new
// text (the longest common subsequence of their non-blank lines), its one-line summary, and the block a
// field row shows, cut to its first three lines until the user asks for all of them.
//
//     line_changes("a\nb", "a\nc")   // {Unchanged "a"}, {Added "c"}, {Removed "b"}
//     change_summary(diff)           // "1 line removed, 1 added"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/ids.hpp"
#include "panel_blocks/blocks.hpp"

namespace tolvane_board::task_panel::suggestions {

enum class LineChange { Unchanged, Added, Removed };
using LineDiff = std::vector<std::pair<LineChange, std::string>>;

// The texts' lines (split at "\n", a "\r" before it dropped, trailing white space taken off, blank lines
// left out), compared byte for byte. Where both a new and an old line could come next, the new one does:
// a changed line reads as its new version, then its old one.
LineDiff line_changes(std::string_view old_text, std::string_view new_text);

// "Unchanged", "2 lines added", "1 line removed", "3 lines removed, 1 added".
std::string change_summary(const LineDiff& diff);

// How many lines show while the block is collapsed; from one more on it offers "Show all".
inline constexpr std::size_t COLLAPSED_LINES = 3;

// The "Description" content of a field row: the summary in the row's colour, the shown lines, and the
// "Show all {} lines" / "Show less" toggle (id "show-all" with the number), which flips the pair in the
// board's expanded descriptions.
ui::AnyElement description_change(const tolvane::models::TaskId& task, std::uint64_t number,
                                  std::string_view old_text, std::string_view new_text, ui::Color row_colour,
                                  bool expanded,
                                  std::function<void(const tolvane::models::TaskId&, std::uint64_t)> flip);

}  // namespace tolvane_board::task_panel::suggestions
