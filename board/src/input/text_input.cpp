/*
 * Runs the editing behind a text field and builds the element that shows it. Key actions and
 * pointer events arrive through the listeners that render attaches; they move the caret with
 * move_to, stretch the selection with select_to and change the text with replace_selection, and
 * each of these three notifies the context. Clicks, drags and row moves become offsets by way of
 * the layout the last paint left in the object, so they follow what was drawn, and the offsets are
 * limited to the current text before they are used.
 */
#include "input/text_input.hpp"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "input/elements.hpp"
#include "input/keys.hpp"
#include "ui/platform.hpp"
#include "ui/window.hpp"

namespace tolvane_board::input {

using ui::Context;

// ---- Making ----

TextInput::TextInput(edit_buffer::EditBuffer b, std::string p, ui::FocusHandle focus)
    : buffer(std::move(b)), placeholder(std::move(p)), focus_handle(std::move(focus)) {}

// The buffer starts out single-line (the false); multiline() switches it afterwards.
TextInput TextInput::make(std::string text, std::string placeholder, ui::Window& window) {
    return TextInput(edit_buffer::EditBuffer::make(std::move(text), false), std::move(placeholder),
                     window.focus_handle());
}

// Two flags change together: multiline_ picks the key context, the child element and the
// hit-testing here, while buffer.multiline tells the buffer itself. Setting one alone would leave
// the two at odds.
TextInput&& TextInput::multiline() && {
    multiline_ = true;
    buffer.multiline = true;
    return std::move(*this);
}

TextInput&& TextInput::monospace() && {
    monospace_ = true;
    return std::move(*this);
}

TextInput&& TextInput::concealed() && {
    concealed_ = true;
    return std::move(*this);
}

// Runs for a moved-from input as well. The defaulted move copies concealed_, so the string left
// behind is overwritten too, which matters for a short text that was held inside the string object
// rather than on the heap.
TextInput::~TextInput() {
    if (concealed_) input::wipe(buffer.text);
}

void wipe(std::string& text) {
    // explicit_bzero is not optimised away as a store to memory that is about to be freed may be.
    explicit_bzero(text.data(), text.capacity());
    // Clearing sets the size to zero but keeps the memory, so the string can be filled again.
    text.clear();
}

void TextInput::wipe(Context<TextInput>& cx) {
    // The qualified name is needed: inside the class, plain wipe finds the member and hides the
    // function for strings.
    input::wipe(buffer.text);
    // The selection and the composition hold offsets into the old text, so they are reset with it;
    // left alone they would point past the end of an empty string.
    buffer.selected_range = {};
    buffer.selection_reversed = false;
    buffer.marked_range.reset();
    cx.notify();
}

TextInput&& TextInput::tab_stop() && {
    focus_handle.tab_stop(true);
    return std::move(*this);
}

// The range is kept with start before end, and selection_reversed tells which of the two moves.
// For {2, 5} the moving end is 5, or 2 when reversed; the other one is the anchor.
std::size_t TextInput::active_end() const {
    return buffer.selection_reversed ? buffer.selected_range.start : buffer.selected_range.end;
}

void TextInput::set_text(std::string text, Context<TextInput>& cx) {
    // Passing multiline_ carries the input's mode over to the new buffer. The layout of the last
    // paint is not touched, so until the next paint it still describes the old text.
    buffer = edit_buffer::EditBuffer::make(std::move(text), multiline_);
    cx.notify();
}

void TextInput::set_placeholder(std::string p, Context<TextInput>& cx) {
    placeholder = std::move(p);
    cx.notify();
}

// ---- Moving the selection ----

void TextInput::move_to(std::size_t offset, Context<TextInput>& cx) {
    // An offset taken from the last paint can lie beyond a text that has since become shorter: 30
    // in a text of 5 bytes becomes 5.
    offset = std::min(offset, buffer.text.size());
    buffer.selected_range = {offset, offset};
    buffer.selection_reversed = false;
    cx.notify();
}

// Moves the active end and leaves the anchor. When the active end crosses the anchor, the ends are
// swapped and the direction flips: {3, 6} taken to 1 gives start 3 and end 1, which becomes {1, 3}
// reversed, with the anchor still at 3. Landing exactly on the anchor leaves an empty range and
// the old direction, which does no harm, as both ends are then equal.
void TextInput::select_to(std::size_t offset, Context<TextInput>& cx) {
    offset = std::min(offset, buffer.text.size());
    edit_buffer::ByteRange& range = buffer.selected_range;
    if (buffer.selection_reversed) {
        range.start = offset;
    } else {
        range.end = offset;
    }
    if (range.start > range.end) {
        std::swap(range.start, range.end);
        buffer.selection_reversed = !buffer.selection_reversed;
    }
    cx.notify();
}

// The inserted text must not be a view into the buffer's own string, since growing a concealed
// input overwrites that string before the insertion.
void TextInput::replace_selection(std::string_view inserted, Context<TextInput>& cx) {
    // The selected bytes about to go are not subtracted, so this may grow a little early but
    // leaves room for the whole insertion.
    if (concealed_ && buffer.text.size() + inserted.size() > buffer.text.capacity()) {
        // Grown here rather than by the string, which would free the old memory as it stands.
        std::string larger;
        // Doubling keeps these moves rare: 40 bytes held and 30 inserted into a capacity of 64
        // reserve 140. The floor of 64 spares short secrets repeated moves.
        larger.reserve(std::max<std::size_t>(64, 2 * (buffer.text.size() + inserted.size())));
        larger.assign(buffer.text);
        // Must come after the copy and before the swap: the old memory is then already overwritten
        // when larger takes it and frees it at the end of the block.
        input::wipe(buffer.text);
        buffer.text.swap(larger);
    }
    buffer.replace(std::nullopt, inserted);
    cx.notify();
}

// ---- Editing ----

void TextInput::backspace(Context<TextInput>& cx) {
    // Without a selection, the character before the caret is selected first, so one replacement
    // serves both cases. The buffer's boundary keeps a character of several bytes whole.
    if (buffer.selected_range.empty()) select_to(buffer.previous_boundary(active_end()), cx);
    replace_selection("", cx);
}

void TextInput::delete_forward(Context<TextInput>& cx) {
    if (buffer.selected_range.empty()) select_to(buffer.next_boundary(active_end()), cx);
    replace_selection("", cx);
}

void TextInput::left(Context<TextInput>& cx) {
    // A selection collapses to its near edge and the caret goes no further: {2, 5} gives 2 here
    // and 5 in right().
    if (!buffer.selected_range.empty()) {
        move_to(buffer.selected_range.start, cx);
    } else {
        move_to(buffer.previous_boundary(buffer.selected_range.start), cx);
    }
}

void TextInput::right(Context<TextInput>& cx) {
    if (!buffer.selected_range.empty()) {
        move_to(buffer.selected_range.end, cx);
    } else {
        move_to(buffer.next_boundary(buffer.selected_range.end), cx);
    }
}

void TextInput::select_left(Context<TextInput>& cx) {
    select_to(buffer.previous_boundary(active_end()), cx);
}

void TextInput::select_right(Context<TextInput>& cx) {
    select_to(buffer.next_boundary(active_end()), cx);
}

void TextInput::select_all(Context<TextInput>& cx) {
    buffer.selected_range = {0, buffer.text.size()};
    buffer.selection_reversed = false;
    cx.notify();
}

// Goes to the start of the paragraph, not of the wrapped row. The search begins one byte before
// the caret, because a line feed at the caret ends the current line. In "ab\ncd" a caret at 4
// finds the feed at 2 and moves to 3; a caret at 2 finds none and moves to 0.
void TextInput::home(Context<TextInput>& cx) {
    const std::size_t active = std::min(active_end(), buffer.text.size());
    // At 0, active - 1 would wrap round to npos, and rfind would then search the whole text from
    // its end.
    const std::size_t line_break = active == 0 ? std::string::npos : buffer.text.rfind('\n', active - 1);
    move_to(line_break == std::string::npos ? 0 : line_break + 1, cx);
}

void TextInput::end(Context<TextInput>& cx) {
    move_to(buffer.line_end(), cx);
}

void TextInput::copy() {
    if (concealed_) return;
    const edit_buffer::ByteRange range = buffer.selected_range;
    // An empty selection leaves the clipboard's present content alone.
    if (range.empty()) return;
    ui::platform().clipboard->write_text(
        std::string_view(buffer.text).substr(range.start, range.end - range.start));
}

void TextInput::cut(Context<TextInput>& cx) {
    // The concealed check is repeated here because copy() would return quietly and the replacement
    // would then delete text that had been copied nowhere.
    if (concealed_ || buffer.selected_range.empty()) return;
    copy();
    replace_selection("", cx);
}

void TextInput::paste(Context<TextInput>& cx) {
    std::optional<std::string> pasted = ui::platform().clipboard->read_text();
    // A clipboard with no text leaves the selection as it is.
    if (!pasted) return;
    replace_selection(*pasted, cx);
}

void TextInput::submit(Context<TextInput>& cx) {
    // The text stays in place; clearing it after a submit is up to the subscriber.
    cx.emit(InputEvent{});
}

void TextInput::newline(Context<TextInput>& cx) {
    replace_selection("\n", cx);
}

// ---- The pointer ----

void TextInput::on_mouse_down(const ui::MouseDownEvent& event, ui::Window& window, Context<TextInput>& cx) {
    is_selecting = true;
    window.focus(focus_handle);
    const std::size_t offset = std::min(index_for_mouse_position(event.position), buffer.text.size());
    // With shift held, the existing anchor stays and the selection reaches to the click. Otherwise
    // the caret lands there and becomes the anchor of a drag.
    if (event.modifiers.shift) {
        select_to(offset, cx);
    } else {
        move_to(offset, cx);
    }
}

void TextInput::on_mouse_up() {
    is_selecting = false;
}

void TextInput::on_mouse_move(const ui::MouseMoveEvent& event, Context<TextInput>& cx) {
    if (!is_selecting) return;
    select_to(index_for_mouse_position(event.position), cx);
}

// ---- Hit-testing and rows ----

const LaidOutLine* line_holding(const std::vector<LaidOutLine>& lines, std::size_t offset) {
    // Searched from the back, so the starts must ascend. With starts 0 and 3, offset 2, on the
    // line feed, belongs to the first line and 3 to the second. The pointer returned is into the
    // vector and lasts only as long as its elements stay put.
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
        if (it->start <= offset) return &*it;
    }
    return nullptr;
}

std::optional<ui::Point> position_in_lines(const std::vector<LaidOutLine>& lines, std::size_t offset,
                                           float line_height) {
    const LaidOutLine* line = line_holding(lines, offset);
    if (!line) return std::nullopt;
    std::optional<ui::Point> at = line->line.position_for_index(offset - line->start, line_height);
    if (!at) return std::nullopt;
    return ui::Point{at->x + line->x, at->y + line->top};
}

std::size_t index_in_lines(const std::vector<LaidOutLine>& lines, ui::Point point, float line_height,
                           std::size_t text_length) {
    if (lines.empty() || point.y < lines.front().top) return 0;
    for (const LaidOutLine& line : lines) {
        const float bottom = line.top + line.line.size(line_height).height;
        // The first line whose bottom is below the point wins, so a point exactly on a shared edge
        // belongs to the lower line.
        if (bottom > point.y) {
            return line.start +
                   line.line.closest_index_for_position({point.x - line.x, point.y - line.top}, line_height);
        }
    }
    return text_length;
}

std::size_t TextInput::index_for_mouse_position(ui::Point point) const {
    if (multiline_) return index_in_lines(last_lines, point, line_height, buffer.text.size());
    // While the text is empty the placeholder is what shows, so no position in it may count as an
    // offset.
    if (!last_bounds || !last_layout || buffer.text.empty()) return 0;
    if (point.y < last_bounds->top()) return 0;
    if (point.y > last_bounds->bottom()) return buffer.text.size();
    // Adds back what is scrolled out of view: 30 px into the box with a scroll of 100 is 130 px
    // into the line.
    return last_layout->closest_index_for_x(point.x - last_bounds->left() + scroll_x);
}

// Starts from the active end and drops any selection. With rows of 20 px and the caret's row at
// 40, up aims at y 30 and down at 70. From the first row the target lies above the text and gives
// 0; from the last it lies below and gives the text's length. The x comes from the present caret,
// so a column is not remembered across a shorter row.
void TextInput::move_rows(int direction, Context<TextInput>& cx) {
    if (last_lines.empty()) return;
    const std::size_t active = active_end();
    const LaidOutLine* line = line_holding(last_lines, active);
    if (!line) return;
    std::optional<ui::Point> at = line->line.position_for_index(active - line->start, line_height);
    if (!at) return;
    // The middle of the row above or below the caret's.
    const ui::Point target{at->x + line->x,
                           (static_cast<float>(direction) + 0.5f) * line_height + at->y + line->top};
    move_to(index_in_lines(last_lines, target, line_height, buffer.text.size()), cx);
}

// ---- The element ----

namespace {

// An action of the input's, run on the input if it still lives; it never goes further out. Handed to the
// box as it is, so that the box holds it in place.
template <typename A>
auto run(ui::WeakEntity<TextInput> weak, void (*handler)(TextInput&, ui::Window&, Context<TextInput>&)) {
    // The handler is a plain function pointer, so the lambdas passed in render can capture nothing
    // and get all they need as arguments. The weak handle is captured by value, so the listener
    // does not keep the input alive.
    return [weak, handler](const A&, ui::ActionContext&, ui::Window& window) {
        weak.update([&](TextInput& input, Context<TextInput>& cx) { handler(input, window, cx); });
    };
}

}  // namespace

ui::AnyElement TextInput::render(ui::Window& window, Context<TextInput>& cx) {
    const ui::WeakEntity<TextInput> weak = cx.weak();
    const bool focused = window.keyboard().focus().is_focused(focus_handle);
    using W = ui::Window;
    using C = Context<TextInput>;

    ui::Div root = ui::div();
    // The context decides which bindings apply. Newline, Up and Down have listeners in both modes,
    // but their bindings ask for "multiline".
    root.key_context(multiline_ ? MULTI_LINE_CONTEXT : SINGLE_LINE_CONTEXT)
        .track_focus(focus_handle)
        .cursor(ui::Cursor::IBeam)
        .on_action<Backspace>(run<Backspace>(weak, [](TextInput& t, W&, C& c) { t.backspace(c); }))
        .on_action<Delete>(run<Delete>(weak, [](TextInput& t, W&, C& c) { t.delete_forward(c); }))
        .on_action<Left>(run<Left>(weak, [](TextInput& t, W&, C& c) { t.left(c); }))
        .on_action<Right>(run<Right>(weak, [](TextInput& t, W&, C& c) { t.right(c); }))
        .on_action<SelectLeft>(run<SelectLeft>(weak, [](TextInput& t, W&, C& c) { t.select_left(c); }))
        .on_action<SelectRight>(run<SelectRight>(weak, [](TextInput& t, W&, C& c) { t.select_right(c); }))
        .on_action<SelectAll>(run<SelectAll>(weak, [](TextInput& t, W&, C& c) { t.select_all(c); }))
        .on_action<Home>(run<Home>(weak, [](TextInput& t, W&, C& c) { t.home(c); }))
        .on_action<End>(run<End>(weak, [](TextInput& t, W&, C& c) { t.end(c); }))
        .on_action<Submit>(run<Submit>(weak, [](TextInput& t, W&, C& c) { t.submit(c); }))
        .on_action<FocusNext>(run<FocusNext>(weak, [](TextInput&, W& w, C&) { w.focus_next(); }))
        .on_action<FocusPrevious>(run<FocusPrevious>(weak, [](TextInput&, W& w, C&) { w.focus_previous(); }))
        .on_action<Paste>(run<Paste>(weak, [](TextInput& t, W&, C& c) { t.paste(c); }))
        .on_action<Cut>(run<Cut>(weak, [](TextInput& t, W&, C& c) { t.cut(c); }))
        .on_action<Copy>(run<Copy>(weak, [](TextInput& t, W&, C&) { t.copy(); }))
        .on_action<Newline>(run<Newline>(weak, [](TextInput& t, W&, C& c) { t.newline(c); }))
        .on_action<Up>(run<Up>(weak, [](TextInput& t, W&, C& c) { t.up(c); }))
        .on_action<Down>(run<Down>(weak, [](TextInput& t, W&, C& c) { t.down(c); }))
        .on_mouse_down(ui::MouseButton::Left,
                       [weak](const ui::MouseDownEvent& event, ui::Window& w) {
                           weak.update([&](TextInput& t, C& c) { t.on_mouse_down(event, w, c); });
                       })
        // A drag ends wherever the button is let go, over the input or not.
        .on_mouse_up(ui::MouseButton::Left,
                     [weak](const ui::MouseUpEvent&, ui::Window&) {
                         weak.update([](TextInput& t) { t.on_mouse_up(); });
                     })
        .on_mouse_up_out(ui::MouseButton::Left,
                         [weak](const ui::MouseUpEvent&, ui::Window&) {
                             weak.update([](TextInput& t) { t.on_mouse_up(); });
                         })
        .on_mouse_move([weak](const ui::MouseMoveEvent& event, ui::Window&) {
            weak.update([&](TextInput& t, C& c) { t.on_mouse_move(event, c); });
        });

    root.width_full()
        .rounded(CORNER_RADIUS)
        .bg(BACKGROUND)
        .border(1)
        .border_color(focused ? FOCUSED_BORDER : BORDER)
        .padding_x(ui::rem(0.5f))
        .text_size(FONT_SIZE)
        .text_color(TEXT_COLOR)
        .line_height(ui::px(LINE_HEIGHT));
    if (monospace_) root.font_family(std::string(ui::MONO_FAMILY));

    if (multiline_) {
        root.flex_col().padding_y(ui::px(MULTI_LINE_PADDING_Y)).child(MultiLineElement(cx.entity()));
    } else {
        // One line gets a fixed height with its text centred; the multi-line box above is given
        // padding and no height.
        root.flex_row().items_center().height(ui::px(SINGLE_LINE_HEIGHT)).child(TextElement(cx.entity()));
    }
    return root;
}

}  // namespace tolvane_board::input
