#pragma once
// The marks of a changed file that the diff view and the inspector's changed files both draw.

#include <cstdint>

#include "diff/diff.hpp"
#include "ui/element.hpp"

namespace tolvane_board::diff_view {

// A file status's letter in the mono face, in the status's colour.
ui::Div status_letter(tolvane::diff::FileStatus status);
// "+{added}" in green and "−{removed}" in red, in the mono face.
ui::Div line_counts(std::uint64_t added, std::uint64_t removed);

}  // namespace tolvane_board::diff_view
