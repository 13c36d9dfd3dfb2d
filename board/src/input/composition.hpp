#pragma once

// Typed and composed text: the focused input's side of the input method, in UTF-16 ranges of its text.
// Plain typing replaces the selection; a composing input method first inserts marked, provisional text
// (drawn underlined) and replaces it until it commits, cancels or unmarks. The queries answer from the
// layout the input's last paint stored.
//
// Each text element hands one of these to the window while it paints; the window keeps it only for the
// input that has the focus. It holds the input weakly: once the input is gone every call is a no-op.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "input/text_input.hpp"
#include "ui/entity.hpp"
#include "ui/geometry.hpp"
#include "ui/ime.hpp"

namespace tolvane_board::input {

class InputMethodHandler final : public ui::InputHandler {
  public:
    explicit InputMethodHandler(ui::WeakEntity<TextInput> input) : input_(std::move(input)) {}

    std::pair<std::string, ui::Utf16Range> text_for_range(ui::Utf16Range range) override;
    // Answered whether or not disabled input is to be ignored: the input is never disabled.
    ui::Utf16Selection selected_range(bool ignore_disabled_input) override;
    std::optional<ui::Utf16Range> marked_range() override;
    void unmark_text() override;
    void replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text) override;
    void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                        std::optional<ui::Utf16Range> selected) override;
    std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range range, const ui::Bounds& element) override;
    std::optional<std::size_t> character_index_for_point(ui::Point point) override;
    bool accepts_press_and_hold() override { return true; }

  private:
    ui::WeakEntity<TextInput> input_;
};

// The composition step on its own: replaces `range` (none: the marked range, else the selection) by
// `text` as it is, marks it (an empty text ends the composition), and puts the selection at `selected`,
// counted in UTF-16 units of `text` (none: after it).
void mark_text(edit_buffer::EditBuffer& buffer, std::optional<edit_buffer::ByteRange> range,
               std::string_view text, std::optional<ui::Utf16Range> selected);

}  // namespace tolvane_board::input
