#pragma once

// The board's one text-entry component. A `TextInput` is an entity holding an edit buffer, drawn by its
// single-line or multi-line text element, fed typed and composed text by the input method, and edited by
// its key actions, the mouse and the clipboard. Owners place it as a child (`ui::view(input)`), read its
// text and selection, set its text, focus it through its focus handle, observe it for every change and
// subscribe to its `InputEvent` for a submit.
//
//     auto input = app.make<TextInput>(TextInput::make("", "Search tasks", window).tab_stop());
//     subscription = cx.subscribe<InputEvent>(input, [](Board& b, const InputEvent&, auto& cx) { ... });
//
// Offsets are byte offsets into the UTF-8 text on character boundaries.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/edit_buffer.hpp"
#include "ui/element.hpp"
#include "ui/entity.hpp"
#include "ui/focus.hpp"
#include "ui/geometry.hpp"
#include "ui/pointer.hpp"
#include "ui/text.hpp"

namespace tolvane_board::ui {
class Window;
}

namespace tolvane_board::input {

// The user submitted the input (Enter, or Ctrl+Enter in a multi-line input). Subscribers hear it once the
// keystroke's update has ended, so they see the text as it stood then.
struct InputEvent {
    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// One paragraph of a multi-line input as it was laid out: the text between two line feeds, wrapped into
// rows.
struct LaidOutLine {
    ui::WrappedLine line;
    std::size_t start = 0;  // byte offset of the paragraph in the shown text
    float x = 0;            // left edge, px
    float top = 0;          // top of its first row, px
};

class TextInput {
  public:
    edit_buffer::EditBuffer buffer;
    std::string placeholder;  // shown while the text is empty
    // What the last paint laid out: a single-line input fills `last_layout`, `last_bounds` and `scroll_x`,
    // a multi-line one `last_lines` and `line_height`. Editing reads them to turn a pointer position or a
    // row move into an offset, so they describe the text as it was last drawn.
    std::optional<ui::ShapedLine> last_layout;
    std::vector<LaidOutLine> last_lines;
    ui::FocusHandle focus_handle;
    std::optional<ui::Bounds> last_bounds;
    float scroll_x = 0;
    float line_height = 0;
    bool is_selecting = false;  // a left press began in the input and is not yet released

    // The text as given (no newline rule), the caret at its end, a fresh focus handle of the window that
    // is not a tab stop.
    static TextInput make(std::string text, std::string placeholder, ui::Window& window);

    // Builder steps, before the entity is made. `multiline` does not rewrite the text already held.
    TextInput&& multiline() &&;
    TextInput&& monospace() &&;
    TextInput&& tab_stop() &&;
    // A secret's input: each byte shows as "*", copy and cut do nothing, the buffer never moves to new
    // memory without the old being overwritten, and it is overwritten when the input goes or is wiped.
    TextInput&& concealed() &&;

    bool is_multiline() const { return multiline_; }
    bool is_monospace() const { return monospace_; }
    bool is_concealed() const { return concealed_; }
    const std::string& text() const { return buffer.text; }
    edit_buffer::ByteRange selected_range() const { return buffer.selected_range; }
    // The end of the selection that moves.
    std::size_t active_end() const;

    // ---- Owners ----

    // A new buffer of the text as given: caret at its end, no selection, no composition.
    void set_text(std::string text, ui::Context<TextInput>& cx);
    void set_placeholder(std::string placeholder, ui::Context<TextInput>& cx);
    // Overwrites the text's memory, then empties it.
    void wipe(ui::Context<TextInput>& cx);

    // ---- Editing, as the key actions and the pointer run it ----

    void backspace(ui::Context<TextInput>& cx);
    void delete_forward(ui::Context<TextInput>& cx);
    void left(ui::Context<TextInput>& cx);
    void right(ui::Context<TextInput>& cx);
    void select_left(ui::Context<TextInput>& cx);
    void select_right(ui::Context<TextInput>& cx);
    void select_all(ui::Context<TextInput>& cx);
    void home(ui::Context<TextInput>& cx);
    void end(ui::Context<TextInput>& cx);
    void copy();
    void cut(ui::Context<TextInput>& cx);
    void paste(ui::Context<TextInput>& cx);
    void submit(ui::Context<TextInput>& cx);
    void newline(ui::Context<TextInput>& cx);
    void up(ui::Context<TextInput>& cx) { move_rows(-1, cx); }
    void down(ui::Context<TextInput>& cx) { move_rows(+1, cx); }

    void on_mouse_down(const ui::MouseDownEvent& event, ui::Window& window, ui::Context<TextInput>& cx);
    void on_mouse_up();
    void on_mouse_move(const ui::MouseMoveEvent& event, ui::Context<TextInput>& cx);

    // The caret, and the selection's active end, moved to `offset` (limited to the text).
    void move_to(std::size_t offset, ui::Context<TextInput>& cx);
    void select_to(std::size_t offset, ui::Context<TextInput>& cx);

    // The offset under a window point, by the last paint's layout. Callers limit it to the text.
    std::size_t index_for_mouse_position(ui::Point point) const;
    // One visual row up (−1) or down (+1) in a multi-line input; nothing without a laid-out text.
    void move_rows(int direction, ui::Context<TextInput>& cx);

    // The input's element: its box, key context, focus, listeners and text element.
    ui::AnyElement render(ui::Window& window, ui::Context<TextInput>& cx);

    TextInput(TextInput&&) = default;
    TextInput& operator=(TextInput&&) = default;
    ~TextInput();

  private:
    TextInput(edit_buffer::EditBuffer buffer, std::string placeholder, ui::FocusHandle focus);
    void replace_selection(std::string_view inserted, ui::Context<TextInput>& cx);

    bool multiline_ = false;
    bool monospace_ = false;
    bool concealed_ = false;
};

// Overwrites all of a string's memory (its capacity, not only its size) so the bytes don't outlive it,
// then empties it.
void wipe(std::string& text);

// A text that is overwritten when it goes: a secret on its way to be held.
struct Wiped {
    std::string text;
    explicit Wiped(std::string t) : text(std::move(t)) {}
    Wiped(const Wiped&) = delete;
    Wiped& operator=(const Wiped&) = delete;
    ~Wiped() { wipe(text); }
};

// The laid-out line of a multi-line input that holds `offset`: the last whose start is not after it.
const LaidOutLine* line_holding(const std::vector<LaidOutLine>& lines, std::size_t offset);
// Where `offset` stands in the laid-out lines (its row's top), or none.
std::optional<ui::Point> position_in_lines(const std::vector<LaidOutLine>& lines, std::size_t offset,
                                           float line_height);
// The offset nearest a point over laid-out lines: 0 above them (or with none), the text's length below.
std::size_t index_in_lines(const std::vector<LaidOutLine>& lines, ui::Point point, float line_height,
                           std::size_t text_length);

}  // namespace tolvane_board::input
