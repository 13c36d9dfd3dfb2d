#pragma once

// The text input's editing keys: one action per editing operation, and the bindings that put them under
// the "TextInput" key contexts. A focused input's element takes every one of these actions itself, so none
// reaches a listener further out; keys without a binding here go on to the enclosing contexts, and
// printable keys nobody takes reach the input method as typed text.

#include <string_view>

#include "ui/action.hpp"
#include "ui/keymap.hpp"

namespace tolvane_board::input {

#define TOLVANE_INPUT_ACTION(Type, suffix)                                     \
    struct Type : ui::UnitAction<Type> {                                       \
        static constexpr std::string_view action_name = "text_input::" suffix; \
    };                                                                         \
    TOLVANE_REGISTER_ACTION(Type)

TOLVANE_INPUT_ACTION(Backspace, "Backspace");
TOLVANE_INPUT_ACTION(Delete, "Delete");
TOLVANE_INPUT_ACTION(Left, "Left");
TOLVANE_INPUT_ACTION(Right, "Right");
TOLVANE_INPUT_ACTION(SelectLeft, "SelectLeft");
TOLVANE_INPUT_ACTION(SelectRight, "SelectRight");
TOLVANE_INPUT_ACTION(SelectAll, "SelectAll");
TOLVANE_INPUT_ACTION(Home, "Home");
TOLVANE_INPUT_ACTION(End, "End");
TOLVANE_INPUT_ACTION(Copy, "Copy");
TOLVANE_INPUT_ACTION(Cut, "Cut");
TOLVANE_INPUT_ACTION(Paste, "Paste");
TOLVANE_INPUT_ACTION(Submit, "Submit");
TOLVANE_INPUT_ACTION(FocusNext, "FocusNext");
TOLVANE_INPUT_ACTION(FocusPrevious, "FocusPrevious");
TOLVANE_INPUT_ACTION(Newline, "Newline");
TOLVANE_INPUT_ACTION(Up, "Up");
TOLVANE_INPUT_ACTION(Down, "Down");

#undef TOLVANE_INPUT_ACTION

// The key context of a single-line input's element, and of a multi-line one's.
inline constexpr std::string_view SINGLE_LINE_CONTEXT = "TextInput";
inline constexpr std::string_view MULTI_LINE_CONTEXT = "TextInput multiline";

// Adds the text input's bindings to the program's keymap, once at start-up, before the board's own. A
// binding the keymap cannot read is fatal.
void bind_keys(ui::AppKeys& keys = ui::app_keys());

}  // namespace tolvane_board::input
