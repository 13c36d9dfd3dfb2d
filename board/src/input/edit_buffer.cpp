#include "input/edit_buffer.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <utility>

namespace tolvane_board::edit_buffer {

namespace {

constexpr utf8proc_int32_t REPLACEMENT = 0xFFFD;

struct Char {
    std::size_t at;
    std::size_t len;
    utf8proc_int32_t code;
};

// Decodes the character at `at`. A byte that does not start a valid sequence is a character of its own
// (shown as a replacement character), so every offset still lands somewhere.
Char char_at(std::string_view text, std::size_t at) {
    utf8proc_int32_t code = 0;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data()) + at;
    utf8proc_ssize_t len = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(text.size() - at), &code);
    if (len <= 0 || code < 0) return {at, 1, REPLACEMENT};
    return {at, static_cast<std::size_t>(len), code};
}

std::size_t utf16_units(utf8proc_int32_t code) {
    return code >= 0x10000 ? 2 : 1;
}

// Calls `visit(start)` for the start of each extended grapheme cluster in order, until it returns false.
template <typename Visit>
void for_each_cluster(std::string_view text, Visit&& visit) {
    utf8proc_int32_t state = 0;
    std::optional<utf8proc_int32_t> previous;
    for (std::size_t at = 0; at < text.size();) {
        Char c = char_at(text, at);
        bool starts = !previous || utf8proc_grapheme_break_stateful(*previous, c.code, &state);
        if (starts && !visit(at)) return;
        previous = c.code;
        at += c.len;
    }
}

std::size_t to_utf16(std::string_view text, std::size_t offset) {
    std::size_t bytes = 0, units = 0;
    while (bytes < offset && bytes < text.size()) {
        Char c = char_at(text, bytes);
        bytes += c.len;
        units += utf16_units(c.code);
    }
    return units;
}

std::size_t from_utf16(std::string_view text, std::size_t offset) {
    std::size_t bytes = 0, units = 0;
    while (units < offset && bytes < text.size()) {
        Char c = char_at(text, bytes);
        bytes += c.len;
        units += utf16_units(c.code);
    }
    return bytes;
}

// An offset moved onto a character boundary (the end of a character it falls inside) within the text.
std::size_t on_boundary(std::string_view text, std::size_t offset) {
    std::size_t at = 0;
    while (at < offset && at < text.size()) at += char_at(text, at).len;
    return std::min(at, text.size());
}

}  // namespace

EditBuffer EditBuffer::make(std::string text, bool multiline) {
    EditBuffer buffer;
    buffer.text = std::move(text);
    buffer.selected_range = {buffer.text.size(), buffer.text.size()};
    buffer.multiline = multiline;
    return buffer;
}

std::size_t EditBuffer::next_boundary(std::size_t offset) const {
    std::size_t found = text.size();
    for_each_cluster(text, [&](std::size_t start) {
        if (start <= offset) return true;
        found = start;
        return false;
    });
    return found;
}

std::size_t EditBuffer::previous_boundary(std::size_t offset) const {
    std::size_t found = 0;
    for_each_cluster(text, [&](std::size_t start) {
        if (start >= offset) return false;
        found = start;
        return true;
    });
    return found;
}

std::string apply_newline_rule(std::string_view inserted, bool multiline) {
    std::string out;
    out.reserve(inserted.size());
    for (char c : inserted) {
        if (c == '\r') {
            if (!multiline) out.push_back(' ');
        } else if (c == '\n' && !multiline) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

void EditBuffer::replace(std::optional<ByteRange> range, std::string_view inserted) {
    const std::string kept = apply_newline_rule(inserted, multiline);
    ByteRange at = range ? *range : marked_range ? *marked_range : selected_range;
    // Callers pass ordered ranges on boundaries; anything else is put in order and inside the text rather
    // than cutting a character in two.
    if (at.start > at.end) std::swap(at.start, at.end);
    at.start = on_boundary(text, at.start);
    at.end = on_boundary(text, at.end);
    text.replace(at.start, at.end - at.start, kept);
    const std::size_t caret = at.start + kept.size();
    selected_range = {caret, caret};
    selection_reversed = false;
    marked_range.reset();
}

std::size_t EditBuffer::line_end() const {
    const std::size_t active =
        std::min(selection_reversed ? selected_range.start : selected_range.end, text.size());
    std::size_t found = text.find('\n', active);
    return found == std::string::npos ? text.size() : found;
}

ui::Utf16Range EditBuffer::range_to_utf16(ByteRange range) const {
    return {to_utf16(text, range.start), to_utf16(text, range.end)};
}

ByteRange EditBuffer::range_from_utf16(ui::Utf16Range range) const {
    return {from_utf16(text, range.start), from_utf16(text, range.end)};
}

}  // namespace tolvane_board::edit_buffer
