#pragma once

// The text model of a text input: its UTF-8 text, the selection, the range an input method is still
// composing, and the few text operations that editing, composition and painting share. It knows nothing
// of keys, layout or the window.
//
// Offsets are byte offsets into `text` on character boundaries. Movement is by grapheme cluster only:
// there are no words here.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "ui/ime.hpp"  // Utf16Range, the input method's units

namespace tolvane_board::edit_buffer {

// Byte offsets, start ≤ end; start = end is a caret.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool empty() const { return end <= start; }
    friend bool operator==(ByteRange, ByteRange) = default;
};

struct EditBuffer {
    std::string text;
    ByteRange selected_range;
    // The active end (the one that moves) is the start when set, else the end.
    bool selection_reversed = false;
    // What an input method is still composing; none outside a composition.
    std::optional<ByteRange> marked_range;
    // Chooses the newline rule of `replace`.
    bool multiline = false;

    // The text as given (no newline rule), the caret at its end.
    static EditBuffer make(std::string text, bool multiline);

    // The start of the first grapheme cluster after `offset`, else the text's length.
    std::size_t next_boundary(std::size_t offset) const;
    // The start of the last grapheme cluster before `offset`, else 0.
    std::size_t previous_boundary(std::size_t offset) const;

    // Replaces `range` (none: the marked range while composing, else the selection) by `inserted` after
    // the newline rule, and leaves the caret after it; the composition ends.
    void replace(std::optional<ByteRange> range, std::string_view inserted);

    // The first line feed at or after the active end, else the text's length.
    std::size_t line_end() const;

    // Each end on its own; an end inside a character counts that whole character, one past the text
    // gives the whole text.
    ui::Utf16Range range_to_utf16(ByteRange range) const;
    ByteRange range_from_utf16(ui::Utf16Range range) const;
};

// The newline rule: a multi-line input drops every carriage return; a single-line one turns every line
// feed and every carriage return into a space.
std::string apply_newline_rule(std::string_view inserted, bool multiline);

}  // namespace tolvane_board::edit_buffer
