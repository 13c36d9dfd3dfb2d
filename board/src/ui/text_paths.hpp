#pragma once

// Which way the text system lays out a line it could lay out more than one way. Tests use this to check
// the quick ways against the general one; the program leaves them on.

#include <cstddef>

namespace tolvane_board::ui {
class WrappedLine;
}

namespace tolvane_board::ui::detail {

// Lines of one run of printable ASCII in a monospaced face, on one row, are laid out from the face's own
// advance and glyphs instead of through a Qt text layout (on by default). Applies to lines shaped after
// the call.
void set_mono_lines(bool on);
bool mono_lines();
// Whether the line was laid out that way.
bool laid_out_mono(const WrappedLine& line);
// How many glyphs this thread's text painting has handed to Qt to draw so far: the glyphs of a row that
// lie wholly outside the clip are not.
std::size_t glyphs_painted();

}  // namespace tolvane_board::ui::detail
