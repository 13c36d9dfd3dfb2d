/*
 * Connects an input method to one text input: each handler method runs a callback on the weakly
 * held input, converts between UTF-16 ranges and byte offsets, and works on its buffer. Text
 * changes by two routes. Committed text goes through `EditBuffer::replace`, which ends the
 * composition; composed text goes through `mark_text`, which marks it for the next call to
 * replace. Queries fill a local from inside the callback, so it keeps its default value when the
 * callback does not run.
 */
#include "input/composition.hpp"

#include <algorithm>

namespace tolvane_board::input {

using edit_buffer::ByteRange;
using edit_buffer::EditBuffer;

namespace {

// Callers subtract start from end as unsigned numbers, which would wrap on a reversed range: {5,
// 2} becomes {2, 5}.
ByteRange ordered(ByteRange range) {
    if (range.start > range.end) std::swap(range.start, range.end);
    return range;
}

}  // namespace

void mark_text(EditBuffer& buffer, std::optional<ByteRange> range, std::string_view text,
               std::optional<ui::Utf16Range> selected) {
    // Composed text goes in as the input method gave it: the newline rule is for committed text.
    ByteRange at = ordered(range                 ? *range
                           : buffer.marked_range ? *buffer.marked_range
                                                 : buffer.selected_range);
    // The end is cut first, then the start against it: {8, 12} in a 5-byte text becomes {5, 5}, an
    // insertion at the end, where `std::string::replace` would throw for a start of 8. Only the
    // length is enforced, so offsets must already lie on character boundaries.
    at.end = std::min(at.end, buffer.text.size());
    at.start = std::min(at.start, at.end);
    buffer.text.replace(at.start, at.end - at.start, text);
    // The mark is reset rather than left empty: an empty range would still count as a composition,
    // and the next `replace` without a range would go there instead of to the selection.
    if (text.empty()) {
        buffer.marked_range.reset();
    } else {
        buffer.marked_range = ByteRange{at.start, at.start + text.size()};
    }
    if (selected) {
        // `selected` counts from the start of `text`, so a temporary buffer holding just that text
        // converts it, and `at.start` then shifts it into place. With two three-byte characters
        // inserted at byte 4, {1, 1} becomes {3, 3} inside and {7, 7} in the buffer.
        ByteRange inside = ordered(EditBuffer::make(std::string(text), false).range_from_utf16(*selected));
        buffer.selected_range = {at.start + inside.start, at.start + inside.end};
    } else {
        buffer.selected_range = {at.start + text.size(), at.start + text.size()};
    }
    buffer.selection_reversed = false;
}

// The returned range is the one actually read, which can differ from the one asked for. In "a"
// followed by a character of two UTF-16 units, {0, 2} ends inside that character, so all of it is
// returned with {0, 3}.
std::pair<std::string, ui::Utf16Range> InputMethodHandler::text_for_range(ui::Utf16Range range) {
    std::pair<std::string, ui::Utf16Range> answer;
    input_.update([&](TextInput& input) {
        const EditBuffer& buffer = input.buffer;
        ByteRange bytes = ordered(buffer.range_from_utf16(range));
        answer = {buffer.text.substr(bytes.start, bytes.end - bytes.start), buffer.range_to_utf16(bytes)};
    });
    return answer;
}

// The range itself stays ordered; which end moves is told by the separate reversed flag.
ui::Utf16Selection InputMethodHandler::selected_range(bool) {
    ui::Utf16Selection answer;
    input_.update([&](TextInput& input) {
        answer = {input.buffer.range_to_utf16(input.buffer.selected_range), input.buffer.selection_reversed};
    });
    return answer;
}

std::optional<ui::Utf16Range> InputMethodHandler::marked_range() {
    std::optional<ui::Utf16Range> answer;
    input_.update([&](TextInput& input) {
        if (input.buffer.marked_range) answer = input.buffer.range_to_utf16(*input.buffer.marked_range);
    });
    return answer;
}

// Only the mark goes: the composed text and the selection stay, and the text is ordinary from then
// on.
void InputMethodHandler::unmark_text() {
    input_.update([](TextInput& input) { input.buffer.marked_range.reset(); });
}

void InputMethodHandler::replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text) {
    input_.update([&](TextInput& input, ui::Context<TextInput>& cx) {
        std::optional<ByteRange> bytes;
        // A missing range stays missing, so that `replace` can choose the marked range or the
        // selection itself.
        if (range) bytes = ordered(input.buffer.range_from_utf16(*range));
        input.buffer.replace(bytes, text);
        cx.notify();
    });
}

void InputMethodHandler::replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range,
                                                        std::string_view text,
                                                        std::optional<ui::Utf16Range> selected) {
    input_.update([&](TextInput& input, ui::Context<TextInput>& cx) {
        std::optional<ByteRange> bytes;
        // `range` counts units of the whole buffer and is converted here, before the edit changes
        // the text. `selected` counts units of the new text, so `mark_text` converts it.
        if (range) bytes = ordered(input.buffer.range_from_utf16(*range));
        mark_text(input.buffer, bytes, text, selected);
        cx.notify();
    });
}

std::optional<ui::Bounds> InputMethodHandler::bounds_for_range(ui::Utf16Range range,
                                                               const ui::Bounds& element) {
    std::optional<ui::Bounds> answer;
    input_.update([&](TextInput& input) {
        const ByteRange bytes = ordered(input.buffer.range_from_utf16(range));
        if (input.is_multiline()) {
            // Only where the range starts: the candidate window goes below that.
            if (auto at = position_in_lines(input.last_lines, bytes.start, input.line_height))
                answer = ui::Bounds{*at, {1, input.line_height}};
            return;
        }
        if (!input.last_layout) return;
        // Index 0 of the line lies `scroll_x` left of the element: with left 100, scroll 30 and an
        // index at x 50, the answer is at 120.
        const float left = element.left() - input.scroll_x;
        answer =
            ui::Bounds::from_corners({left + input.last_layout->x_for_index(bytes.start), element.top()},
                                     {left + input.last_layout->x_for_index(bytes.end), element.bottom()});
    });
    return answer;
}

std::optional<std::size_t> InputMethodHandler::character_index_for_point(ui::Point point) {
    std::optional<std::size_t> answer;
    input_.update([&](TextInput& input) {
        const EditBuffer& buffer = input.buffer;
        auto in_utf16 = [&](std::size_t offset) { return buffer.range_to_utf16({offset, offset}).start; };
        // A multi-line input answers for every point, without the bounds test below.
        if (input.is_multiline()) {
            answer = in_utf16(index_in_lines(input.last_lines, point, input.line_height, buffer.text.size()));
            return;
        }
        if (!input.last_bounds || !input.last_layout) return;
        const ui::Bounds& b = *input.last_bounds;
        // The edges count as inside.
        if (point.x < b.left() || point.x > b.right() || point.y < b.top() || point.y > b.bottom()) return;
        // The reverse of the sum in `bounds_for_range`: a point at 120 with left 100 and scroll 30
        // is x 50 in the line.
        if (auto offset = input.last_layout->index_for_x(point.x - b.left() + input.scroll_x))
            answer = in_utf16(*offset);
    });
    return answer;
}

}  // namespace tolvane_board::input
