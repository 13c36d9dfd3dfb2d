/*
 * Builds the text input's table of keystrokes and hands it to the program's keymap in one call.
 * Each row pairs a keystroke with a new action object and the context it applies in; the loop
 * turns the rows into bindings, and one that cannot be read ends in ui_fail.
 */
#include "input/keys.hpp"

#include <memory>
#include <optional>
#include <vector>

#include "ui/app.hpp"

namespace tolvane_board::input {

namespace {

struct Row {
    // Views, not copies: the rows are filled from string literals, which outlive the loop.
    std::string_view keystroke;
    std::unique_ptr<ui::Action> action;
    std::string_view context;
};

template <typename A>
Row row(std::string_view keystroke, std::string_view context = "TextInput") {
    return {keystroke, std::make_unique<A>(), context};
}

}  // namespace

void bind_keys(ui::AppKeys& keys) {
    // Enter submits everywhere but is a line break in a multi-line input: the deeper context wins there.
    Row rows[] = {
        row<Backspace>("backspace"),
        row<Delete>("delete"),
        row<Left>("left"),
        row<Right>("right"),
        row<SelectLeft>("shift-left"),
        row<SelectRight>("shift-right"),
        row<SelectAll>("cmd-a"),
        row<Paste>("cmd-v"),
        row<Copy>("cmd-c"),
        row<Cut>("cmd-x"),
        row<Home>("home"),
        row<End>("end"),
        row<Submit>("enter"),
        row<FocusNext>("tab"),
        row<FocusPrevious>("shift-tab"),
        row<Submit>("cmd-enter"),
        row<Newline>("enter", "TextInput && multiline"),
        row<Up>("up", "TextInput && multiline"),
        row<Down>("down", "TextInput && multiline"),
    };
    std::vector<ui::KeyBinding> bindings;
    for (Row& r : rows) {
        // The action is moved out of its row, so a row is spent once its binding is made.
        auto binding = ui::KeyBinding::make(r.keystroke, std::move(r.action), r.context);
        if (!binding) ui::ui_fail(binding.error().text());
        bindings.push_back(std::move(*binding));
    }
    keys.keymap.add(std::move(bindings));
}

}  // namespace tolvane_board::input
