/*
 * Checks the key table of text inputs from two sides. One test fills a fresh `AppKeys` through
 * `bind_keys` and compares each binding with a row of expected keystroke, action name and context;
 * the other builds the actions by name from the global registry. No window is opened, so what a
 * key does to a text is not covered here.
 */
#include "input/keys.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ui/action.hpp"
#include "ui/keymap.hpp"

namespace tolvane_board::input {
namespace {

TEST(InputKeys, BindKeysAddsTheTableInOrder) {
    // `enter` stands in two rows, and in a multi-line context both predicates hold, so the
    // predicates alone don't decide between Submit and Newline. That is why the order of the table
    // is compared too.
    struct Row {
        const char* keystroke;
        const char* action;
        bool multiline_only;
    };
    // clang-format off
    const Row rows[] = {
        {"backspace", "text_input::Backspace", false},
        {"delete", "text_input::Delete", false},
        {"left", "text_input::Left", false},
        {"right", "text_input::Right", false},
        {"shift-left", "text_input::SelectLeft", false},
        {"shift-right", "text_input::SelectRight", false},
        {"cmd-a", "text_input::SelectAll", false},
        {"cmd-v", "text_input::Paste", false},
        {"cmd-c", "text_input::Copy", false},
        {"cmd-x", "text_input::Cut", false},
        {"home", "text_input::Home", false},
        {"end", "text_input::End", false},
        {"enter", "text_input::Submit", false},
        {"tab", "text_input::FocusNext", false},
        {"shift-tab", "text_input::FocusPrevious", false},
        {"cmd-enter", "text_input::Submit", false},
        {"enter", "text_input::Newline", true},
        {"up", "text_input::Up", true},
        {"down", "text_input::Down", true},
    };
    // clang-format on
    ui::AppKeys keys;
    // A local `AppKeys` keeps the process's own keymap out of the count.
    bind_keys(keys);
    const auto bindings = keys.keymap.bindings();
    // This stops the test on a size mismatch, since the loop indexes `rows` by the size of
    // `bindings`.
    ASSERT_EQ(bindings.size(), std::size(rows));
    const auto single = *ui::KeyContext::parse(SINGLE_LINE_CONTEXT);
    const auto multi = *ui::KeyContext::parse(MULTI_LINE_CONTEXT);
    const auto board = *ui::KeyContext::parse("Board");
    for (std::size_t i = 0; i < bindings.size(); ++i) {
        SCOPED_TRACE(rows[i].keystroke);
        EXPECT_EQ(bindings[i].keystroke, *ui::Keystroke::parse(rows[i].keystroke));
        EXPECT_EQ(bindings[i].action->name(), rows[i].action);
        ASSERT_TRUE(bindings[i].predicate);
        EXPECT_TRUE(bindings[i].predicate->eval(multi));
        EXPECT_EQ(bindings[i].predicate->eval(single), !rows[i].multiline_only);
        EXPECT_FALSE(bindings[i].predicate->eval(board));
        EXPECT_FALSE(bindings[i].keystroke.modifiers.alt) << "no binding uses the option key";
    }
}

TEST(InputKeys, ActionsAreRegisteredByNameAndBuiltFromAnyValue) {
    // 18 names against 19 rows above, because Submit has two keystrokes.
    const char* names[] = {"Backspace", "Delete",    "Left",          "Right",   "SelectLeft", "SelectRight",
                           "SelectAll", "Home",      "End",           "Copy",    "Cut",        "Paste",
                           "Submit",    "FocusNext", "FocusPrevious", "Newline", "Up",         "Down"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const std::string full = std::string("text_input::") + name;
        // These actions carry no data, so a value with an unknown key must still build.
        auto built = ui::ActionRegistry::global().build(full, nlohmann::json{{"ignored", 1}});
        ASSERT_TRUE(built.has_value());
        EXPECT_EQ((*built)->name(), full);
        EXPECT_TRUE((*built)->equals(*(*built)->clone()));
    }
    EXPECT_TRUE(Submit{}.equals(Submit{}));
    EXPECT_FALSE(Submit{}.equals(Newline{}));
}

}  // namespace
}  // namespace tolvane_board::input
