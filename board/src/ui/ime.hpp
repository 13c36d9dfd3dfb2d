#pragma once

// The input method: how typed and composed text reaches the focused text input. The input implements
// `InputHandler` in UTF-16 ranges of its text (the input method's units); the bridge turns Qt's
// input-method events (commit, preedit with its cursor, the empty event that cancels) and queries (cursor
// rectangle, surrounding text, index for a point) into calls on it. Ranges that come from outside are put
// in order and limited to the text before the handler sees them.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/geometry.hpp"

class QInputMethodEvent;
class QInputMethodQueryEvent;
class QVariant;

namespace tolvane_board::ui {

struct Utf16Range {
    std::size_t start = 0;
    std::size_t end = 0;
    std::size_t length() const { return end > start ? end - start : 0; }
    bool empty() const { return end <= start; }
    friend bool operator==(Utf16Range, Utf16Range) = default;
};

struct Utf16Selection {
    Utf16Range range;
    bool reversed = false;  // the active end is the start
    std::size_t active() const { return reversed ? range.start : range.end; }
    std::size_t anchor() const { return reversed ? range.end : range.start; }
    friend bool operator==(Utf16Selection, Utf16Selection) = default;
};

class InputHandler {
  public:
    virtual ~InputHandler() = default;

    // The text of the range, and the range actually used once its ends were moved onto characters.
    virtual std::pair<std::string, Utf16Range> text_for_range(Utf16Range range) = 0;
    // `ignore_disabled_input` is the platform's question whether disabled input should be skipped.
    virtual Utf16Selection selected_range(bool ignore_disabled_input) = 0;
    virtual std::optional<Utf16Range> marked_range() = 0;
    virtual void unmark_text() = 0;
    // Replaces the range (none: the marked text, else the selection) and ends any composition.
    virtual void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) = 0;
    // Replaces the range (none: the marked text, else the selection) with provisional, marked text; an empty
    // text cancels the composition. `selected` counts units of `text` itself.
    virtual void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                                std::optional<Utf16Range> selected) = 0;
    // In window coordinates; `element` is the bounds the input registered when it painted.
    virtual std::optional<Bounds> bounds_for_range(Utf16Range range, const Bounds& element) = 0;
    virtual std::optional<std::size_t> character_index_for_point(Point point) = 0;
    // Whether holding a letter key may open the platform's accent menu.
    virtual bool accepts_press_and_hold() { return true; }
};

// Limits a range from outside to a text of `length` units, ends in order.
Utf16Range clamp_range(std::ptrdiff_t start, std::ptrdiff_t end, std::size_t length);

// Between the window and the focused input's handler. The window hands over the handler the focused
// input registered while painting the frame, and passes on Qt's input-method events and queries.
class InputMethodBridge {
  public:
    void set_handler(std::shared_ptr<InputHandler> handler, Bounds element);
    void clear() { handler_.reset(); }
    bool active() const { return handler_ != nullptr; }
    InputHandler* handler() const { return handler_.get(); }
    const Bounds& element() const { return element_; }

    // Typed text that no key binding took.
    void typed(std::string_view text);
    void input_method_event(const QInputMethodEvent& event);
    // Answers every query of the event; with no handler, only that input is off.
    void answer(QInputMethodQueryEvent& event) const;
    // One query, as QWidget::inputMethodQuery asks; `argument` is a point for the index at a point.
    QVariant query(int query, const QVariant& argument) const;

  private:
    std::size_t text_length() const;
    std::shared_ptr<InputHandler> handler_;
    Bounds element_;
};

}  // namespace tolvane_board::ui
