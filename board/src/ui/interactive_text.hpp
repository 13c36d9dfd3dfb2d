#pragma once

// Text that answers the pointer: where in its laid-out (wrapped) text a press, a move or a release
// landed, as a UTF-8 byte offset; click ranges (a left press and release inside one byte range fire
// that range's handler); and tooltips on byte ranges.
//
//     interactive_text("mentions-7", styled_text(joined, runs))
//         .on_click(ranges, [](std::size_t range, Window& w) { ... open the range's task ... })
//         .tooltip(ranges, [](std::size_t range, Window& w) -> AnyElement { ... })
//         .on_mouse_down(MouseButton::Left, [](const MouseDownEvent& e, std::size_t offset, Window& w) { ...
//         });
//
// Offsets are into the text as shown: the text itself, or its cut form when the style truncates or clamps
// it (then the offsets past the ellipsis's start are not the text's). Rows are hit as laid out from the
// left: text aligned to the centre or the right is hit where left-aligned text would be.
//
// Mouse handlers hear the pointer only while it is over the text's box (and no blocking layer is above
// it); a handler's offset is the character boundary nearest the pointer, inside or outside the text
// (rows above or below count as the first or last, points left or right of a row as its start or end).
// Click ranges and tooltips use the character under the pointer instead: a point beside a row's end is
// in no range.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ui/element.hpp"

namespace tolvane_board::ui {

// Bytes [start, end) of a text.
struct ByteRange {
    std::size_t start = 0;
    std::size_t end = 0;
    bool contains(std::size_t offset) const { return start <= offset && offset < end; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

class InteractiveText : public Element {
  public:
    // The id keeps the press and the tooltip across frames: give the same text the same id.
    InteractiveText(ElementId id, Text text);
    ~InteractiveText() override;
    InteractiveText(InteractiveText&&) noexcept;
    InteractiveText& operator=(InteractiveText&&) noexcept;

    template <typename E>
    using Handler = std::function<void(const E&, std::size_t offset, Window&)>;

    InteractiveText&& on_mouse_down(MouseButton button, Handler<MouseDownEvent> h);
    // Moves over the text, with or without a button held (the event says which).
    InteractiveText&& on_mouse_move(Handler<MouseMoveEvent> h);
    InteractiveText&& on_mouse_up(MouseButton button, Handler<MouseUpEvent> h);
    // A left press and its release on characters of the same range (and no drag of a payload in between)
    // call `h` with the range's index in `ranges`. When ranges overlap, the first that holds the press
    // counts. Called again, the ranges and handler are replaced.
    InteractiveText&& on_click(std::vector<ByteRange> ranges,
                               std::function<void(std::size_t range, Window&)> h);
    // While the pointer rests on a character of one of `ranges` (for the window's tooltip delay), the
    // element `build` makes for that range's index shows by the pointer; it closes when the pointer
    // leaves the range or a button is pressed. `build` may return nothing for no tooltip.
    InteractiveText&& tooltip(std::vector<ByteRange> ranges,
                              std::function<AnyElement(std::size_t range, Window&)> build);
    // The pointer's shape over the text (an I-beam where words can be marked).
    InteractiveText&& cursor(Cursor c) {
        cursor_ = c;
        return std::move(*this);
    }

    const Text& text() const { return text_; }
    // What was laid out, after prepaint.
    const std::shared_ptr<const TextLayout>& text_layout() const { return text_.text_layout(); }
    // After prepaint: the nearest character boundary to a point in window coordinates, and the character
    // under it (none off the text). Both none before the first prepaint.
    std::optional<std::size_t> closest_index(Point window_point) const;
    std::optional<std::size_t> index_under(Point window_point) const;

  protected:
    LayoutId request_layout(Window& window) override;
    void prepaint(Window& window, Bounds bounds) override;
    void paint(Window& window) override;
    bool replayable() const override { return true; }
    bool relayable() const override { return true; }

  private:
    struct Handlers;
    Text text_;
    std::unique_ptr<Handlers> handlers_;
    std::optional<Cursor> cursor_;
    AnyElement tooltip_element_;  // per frame
};

InteractiveText interactive_text(ElementId id, Text text);

}  // namespace tolvane_board::ui
