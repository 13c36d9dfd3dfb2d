/*
 * Drives text inputs through the fixture's window and checks text, selection, notifications and
 * events afterwards. Most tests make an input, show it, focus it, set a selection and then send
 * keys, typed text or mouse events. That order matters, because keys go to the focused input and
 * mouse offsets are worked out from the last painted layout. Selections are byte offsets into
 * UTF-8 text, with a separate flag for the reversed direction. The fixture's Board root counts the
 * keys that an input lets through.
 */
#include "input/text_input.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "input_fixture.hpp"

namespace tolvane_board::input::testing {
namespace {

// Two bytes, so "e" + ACUTE is one cluster of three bytes: stepping right over it from 0 lands on
// 3, and backspace after "xe" + ACUTE goes from 4 to 1.
const std::string ACUTE = "\xcc\x81";
// 18 bytes in one cluster, which is why the caret after "a" + FAMILY starts at 19 and a single
// backspace brings it to 1.
const std::string FAMILY = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";

using TextInputEditing = InputTest;

TEST_F(TextInputEditing, KeysEditTheFocusedInput) {
    // In the line cases, "ab\ncd" has its break at offset 2, so the second line runs from 3 to 5.
    // Home with {1, 4} selected in "ab\ncd\nef" starts from the active end 4 and gives 3; starting
    // from 1 would give 0.
    struct Case {
        const char* name;
        std::string text;
        bool multiline;
        ByteRange selection;
        // True puts the active end at the start of the range and the anchor at its end. Shift-left
        // from a caret at 5 gives {4, 5} reversed; one shift-right brings it back to {5, 5}, the
        // next makes {5, 6} forwards.
        bool reversed;
        std::vector<std::string> keys;
        std::string expected;
        ByteRange expected_selection;
        bool expected_reversed = false;
    };
    // clang-format off
    const Case cases[] = {
        {"backspace at the start changes nothing", "abc", false, {0, 0}, false, {"backspace"}, "abc", {0, 0}},
        {"delete at the end changes nothing", "abc", false, {3, 3}, false, {"delete"}, "abc", {3, 3}},
        {"backspace removes the character before the caret", "abc", false, {2, 2}, false, {"backspace"}, "ac",
         {1, 1}},
        {"delete removes the character after the caret",
         "abc", false, {1, 1}, false, {"delete"}, "ac", {1, 1}},
        {"backspace removes exactly the selection",
         "abcdef", false, {1, 4}, false, {"backspace"}, "aef", {1, 1}},
        {"delete removes exactly a reversed selection",
         "abcdef", false, {1, 4}, true, {"delete"}, "aef", {1, 1}},
        {"backspace takes a whole combining sequence",
         "xe" + ACUTE, false, {4, 4}, false, {"backspace"}, "x",
         {1, 1}},
        {"backspace takes a whole joined emoji", "a" + FAMILY, false, {19, 19}, false, {"backspace"}, "a",
         {1, 1}},
        {"delete takes a whole joined emoji", FAMILY + "b", false, {0, 0}, false, {"delete"}, "b", {0, 0}},
        {"left from a selection goes to its start",
         "abcdefgh", false, {2, 6}, false, {"left"}, "abcdefgh", {2, 2}},
        {"left from a reversed selection too", "abcdefgh", false, {2, 6}, true, {"left"}, "abcdefgh", {2, 2}},
        {"right from a selection goes to its end",
         "abcdefgh", false, {2, 6}, true, {"right"}, "abcdefgh", {6, 6}},
        {"left at the start stays", "ab", false, {0, 0}, false, {"left"}, "ab", {0, 0}},
        {"right steps over a cluster",
         "e" + ACUTE + "x", false, {0, 0}, false, {"right"}, "e" + ACUTE + "x",
         {3, 3}},
        {"shift-left from a caret selects backwards",
         "abcdefg", false, {5, 5}, false, {"shift-left"}, "abcdefg",
         {4, 5}, true},
        {"shift-right after it shrinks and then grows forwards", "abcdefg", false, {5, 5}, false,
         {"shift-left", "shift-right", "shift-right"}, "abcdefg", {5, 6}, false},
        {"cmd-a selects everything", "abc", false, {1, 1}, false, {"cmd-a"}, "abc", {0, 3}},
        {"home goes to the start of the line", "ab\ncd", true, {4, 4}, false, {"home"}, "ab\ncd", {3, 3}},
        {"end goes to the end of the line", "ab\ncd", true, {4, 4}, false, {"end"}, "ab\ncd", {5, 5}},
        {"home just after a line break stays", "ab\ncd", true, {3, 3}, false, {"home"}, "ab\ncd", {3, 3}},
        {"end before a line break stays", "ab\ncd", true, {2, 2}, false, {"end"}, "ab\ncd", {2, 2}},
        {"home in one line goes to 0", "abc def", false, {4, 4}, false, {"home"}, "abc def", {0, 0}},
        {"end in one line goes to the end", "abc def", false, {1, 1}, false, {"end"}, "abc def", {7, 7}},
        {"home collapses a selection from its active end", "ab\ncd\nef", true, {1, 4}, false, {"home"},
         "ab\ncd\nef", {3, 3}},
        {"a typed key replaces the selection", "abcd", false, {1, 3}, false, {"x"}, "axd", {2, 2}},
        {"a typed space is inserted", "ab", false, {1, 1}, false, {"space"}, "a b", {2, 2}},
        {"enter in a multi-line input breaks the line",
         "abcd", true, {1, 3}, false, {"enter"}, "a\nd", {2, 2}},
        {"enter in a single-line input leaves the text",
         "abcd", false, {2, 2}, false, {"enter"}, "abcd", {2, 2}},
        {"ctrl-enter leaves a multi-line text", "abcd", true, {2, 2}, false, {"cmd-enter"}, "abcd", {2, 2}},
        {"up and down leave a single-line input",
         "abcd", false, {2, 2}, false, {"up", "down"}, "abcd", {2, 2}},
        {"shift with home or end is not an input key",
         "ab\ncd", true, {4, 4}, false, {"shift-home", "shift-end"},
         "ab\ncd", {4, 4}},
        {"shift with up or down is not an input key",
         "ab\ncd", true, {4, 4}, false, {"shift-up", "shift-down"},
         "ab\ncd", {4, 4}},
        {"tab never types", "ab", false, {1, 1}, false, {"tab", "shift-tab"}, "ab", {1, 1}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // `show` draws whatever `inputs` holds, so without this the inputs of earlier cases would
        // pile up in the window.
        inputs.clear();
        auto input = make(c.text, c.multiline);
        show(300);
        focus(input);
        // Set after the focus and before the keys, because a new input has its caret at the end of
        // the text.
        select(input, c.selection, c.reversed);
        // The result of `key` is not checked, since some cases send keys that are not bound for
        // the input, such as shift-home.
        for (const std::string& key : c.keys) driver.key(key);
        EXPECT_EQ(input.read().text(), c.expected);
        EXPECT_EQ(input.read().selected_range(), c.expected_selection);
        EXPECT_EQ(input.read().buffer.selection_reversed, c.expected_reversed);
    }
}

// Edits and caret moves notify even when they have no effect, so a caller can't take a
// notification as proof of a change. Copy, submit and a cut with nothing selected must stay
// silent.
TEST_F(TextInputEditing, EveryEditNotifiesEvenWhenNothingChanges) {
    struct Case {
        const char* key;
        bool notifies;
    };
    // clang-format off
    const Case cases[] = {
        {"backspace", true},  // at 0: nothing to delete
        {"left", true},       // at 0: nowhere to go
        {"home", true},
        {"cmd-a", true},
        {"cmd-c", false},  // copying leaves the input as it is
        {"enter", false},  // submitting emits instead
        {"up", false},     // a single-line input has no rows to move between
        {"cmd-x", false},  // with a caret there is nothing to cut
    };
    // clang-format on
    auto input = make("abc");
    show();
    focus(input);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // Back to a caret at 0 for each key: after `cmd-a` the whole text would otherwise be
        // selected, and `cmd-x` would have something to cut. It comes before the counter is
        // attached because `select` itself notifies.
        select(input, {0, 0});
        int* notified = count_notifications(input);
        driver.key(c.key);
        // Only whether it notified is compared, not how often.
        EXPECT_EQ(*notified > 0, c.notifies);
        // Ends this key's observer. The counter itself lives on in the fixture's `counters`, so
        // pointers handed out earlier stay valid.
        subscriptions.clear();
    }
}

// Submitting doesn't clear the text or move the focus; that is left to whoever listens for the
// event.
TEST_F(TextInputEditing, SubmitEmitsAnEventAndLeavesTheInputAlone) {
    struct Case {
        const char* name;
        bool multiline;
        const char* key;
        bool submits;
    };
    // clang-format off
    const Case cases[] = {
        {"enter in a single-line input", false, "enter", true},
        {"ctrl-enter in a single-line input", false, "cmd-enter", true},
        {"ctrl-enter in a multi-line input", true, "cmd-enter", true},
        {"enter in a multi-line input breaks the line instead", true, "enter", false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inputs.clear();
        auto input = make("draft", c.multiline);
        show();
        focus(input);
        int* submits = count_submits(input);
        std::string seen;
        // Reads the input from inside the handler, which shows that a listener can fetch the
        // submitted text while the event is being delivered.
        subscriptions.push_back(driver.app().subscribe<InputEvent>(
            input.id(), [&](const InputEvent&) { seen = input.read().text(); }));
        // Both kinds of enter count as handled, whether they submit or insert.
        EXPECT_TRUE(driver.key(c.key));
        EXPECT_EQ(*submits, c.submits ? 1 : 0);
        if (c.submits) {
            EXPECT_EQ(seen, "draft");
            EXPECT_EQ(input.read().text(), "draft");
            EXPECT_TRUE(input.read().focus_handle.is_focused());
        } else {
            // The caret of a new input is at the end, so the break is added after "draft".
            EXPECT_EQ(input.read().text(), "draft\n");
        }
        // The handler above refers to `seen` and `input`, which end with this pass, while
        // `subscriptions` belongs to the fixture. It has to be emptied before the next pass.
        subscriptions.clear();
    }
}

// In a single-line input the carriage return and the line feed each become a space, so "a\r\nb"
// keeps its four bytes. A multi-line input drops the carriage return and keeps the line feed,
// which leaves three bytes and the caret at 3.
TEST_F(TextInputEditing, TypedTextPassesTheNewlineRule) {
    auto single = make("");
    auto multi = make("", true);
    show();
    focus(single);
    ASSERT_TRUE(driver.type("a\r\nb"));
    EXPECT_EQ(single.read().text(), "a  b");
    focus(multi);
    ASSERT_TRUE(driver.type("a\r\nb"));
    EXPECT_EQ(multi.read().text(), "a\nb");
    EXPECT_EQ(multi.read().selected_range(), (ByteRange{3, 3}));
}

// Text set by the owner skips the newline rule for typed and pasted text: even this single-line
// input keeps its line breaks. The caret goes to the end of whatever was set.
TEST_F(TextInputEditing, OwnersSetTheTextAsGiven) {
    auto input = make("a\r\nb");
    EXPECT_EQ(input.read().text(), "a\r\nb") << "making keeps line ends";
    EXPECT_EQ(input.read().selected_range(), (ByteRange{4, 4}));
    show();
    int* notified = count_notifications(input);
    input.update([](TextInput& t, Context<TextInput>& cx) {
        // Stands in for a composition in progress, so that the reset by `set_text` can be seen.
        t.buffer.marked_range = ByteRange{0, 1};
        t.set_text("x\ny", cx);
    });
    EXPECT_EQ(input.read().text(), "x\ny");
    EXPECT_EQ(input.read().selected_range(), (ByteRange{3, 3}));
    EXPECT_FALSE(input.read().buffer.marked_range) << "a new text ends any composition";
    EXPECT_GT(*notified, 0);
    // The caret was at 3, which would lie past the end of an empty text if it were kept.
    input.update([](TextInput& t, Context<TextInput>& cx) { t.set_text("", cx); });
    EXPECT_EQ(input.read().selected_range(), (ByteRange{0, 0}));
    input.update([](TextInput& t, Context<TextInput>& cx) { t.set_placeholder("Search", cx); });
    EXPECT_EQ(input.read().placeholder, "Search");
}

// The builder runs on a plain value, without an entity or a frame. Turning on multi-line after the
// text is given must not pass that text through the newline rule.
TEST_F(TextInputEditing, ABuilderMakesMultiLineWithoutRewritingTheText) {
    TextInput input = TextInput::make("a\r\nb", "", driver.window()).multiline().monospace().tab_stop();
    EXPECT_TRUE(input.is_multiline());
    // The buffer carries its own flag, and it has to agree with the input's.
    EXPECT_TRUE(input.buffer.multiline);
    EXPECT_TRUE(input.is_monospace());
    EXPECT_TRUE(input.focus_handle.is_tab_stop());
    EXPECT_EQ(input.text(), "a\r\nb");
    TextInput plain = TextInput::make("", "Name", driver.window());
    EXPECT_FALSE(plain.is_multiline() || plain.is_monospace() || plain.focus_handle.is_tab_stop());
    // Layout, bounds, lines and line height are empty before the first paint, so code that uses
    // them must cope with that.
    EXPECT_FALSE(plain.last_layout || plain.last_bounds);
    EXPECT_TRUE(plain.last_lines.empty());
    EXPECT_EQ(plain.scroll_x, 0);
    EXPECT_EQ(plain.line_height, 0);
}

// ---- The clipboard ----

using TextInputClipboard = InputTest;

// Paste follows the same newline rule as typing, and the caret ends after the inserted text: "2"
// over {4, 7} puts it at 4 + 1 = 5.
TEST_F(TextInputClipboard, PasteReplacesTheSelectionThroughTheNewlineRule) {
    struct Case {
        const char* name;
        bool multiline;
        std::string text;
        ByteRange selection;
        // `nullopt` leaves the clipboard empty. The selection must then stay as it was, and the
        // row's `caret` is not used.
        std::optional<std::string> clipboard;
        std::string expected;
        std::size_t caret;
    };
    // clang-format off
    const Case cases[] = {
        {"single-line: line ends become spaces", false, "", {0, 0}, "a\r\nb", "a  b", 4},
        {"multi-line: carriage returns go", true, "", {0, 0}, "a\r\nb", "a\nb", 3},
        {"over a selection", false, "one two three", {4, 7}, "2", "one 2 three", 5},
        {"an empty clipboard does nothing", false, "keep", {1, 3}, std::nullopt, "keep", 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inputs.clear();
        auto input = make(c.text, c.multiline);
        show();
        focus(input);
        select(input, c.selection);
        // Removes the text of the previous case, which the empty-clipboard case would otherwise
        // paste.
        driver.clipboard().clear();
        if (c.clipboard) driver.clipboard().write_text(*c.clipboard);
        int* notified = count_notifications(input);
        // The key counts as handled even when there is nothing to paste, so it doesn't go on to
        // the board.
        EXPECT_TRUE(driver.key("cmd-v"));
        EXPECT_EQ(input.read().text(), c.expected);
        if (c.clipboard) {
            EXPECT_EQ(input.read().selected_range(), (ByteRange{c.caret, c.caret}));
        } else {
            EXPECT_EQ(input.read().selected_range(), c.selection);
            EXPECT_EQ(*notified, 0);
        }
        subscriptions.clear();
    }
}

TEST_F(TextInputClipboard, CopyAndCutTakeTheSelectionOnly) {
    auto input = make("one two three");
    show();
    focus(input);
    // A known text on the clipboard shows whether a copy or cut with only a caret overwrites it.
    driver.clipboard().write_text("before");

    select(input, {5, 5});
    driver.key("cmd-c");
    driver.key("cmd-x");
    EXPECT_EQ(driver.clipboard().read_text(), "before") << "a caret copies and cuts nothing";
    EXPECT_EQ(input.read().text(), "one two three");

    // The direction of a selection doesn't affect what is copied, and copying leaves the range in
    // place.
    select(input, {4, 8}, true);
    driver.key("cmd-c");
    EXPECT_EQ(driver.clipboard().read_text(), "two ");
    EXPECT_EQ(input.read().selected_range(), (ByteRange{4, 8}));

    // Bytes 0 to 4 are "one " with its space, so the text that remains starts at "two" and the
    // caret falls to 0.
    select(input, {0, 4});
    driver.key("cmd-x");
    EXPECT_EQ(driver.clipboard().read_text(), "one ");
    EXPECT_EQ(input.read().text(), "two three");
    EXPECT_EQ(input.read().selected_range(), (ByteRange{0, 0}));
}

// The fixture adds the board's bindings after the input's, yet the focused input's `cmd-c` wins,
// since its context lies deeper than the board's. A key without a binding for the focused input
// reaches the board.
TEST_F(TextInputClipboard, InputKeysWinOverTheBoardsAndOthersReachIt) {
    auto single = make("abc");
    auto multi = make("ab\ncd", true);
    show();
    focus(single);
    select(single, {0, 2});
    EXPECT_TRUE(driver.key("cmd-c"));
    EXPECT_EQ(driver.clipboard().read_text(), "ab");
    EXPECT_EQ(board_copies, 0) << "the board's cmd-c stands behind the input's";

    EXPECT_TRUE(driver.key("escape"));
    EXPECT_EQ(board_escapes, 1) << "escape is the board's";
    EXPECT_TRUE(driver.key("up"));
    EXPECT_EQ(board_ups, 1) << "a single-line input lets up go on";

    // The new input has its caret at the end, on the second row, so `up` has a row to go to.
    focus(multi);
    EXPECT_TRUE(driver.key("up"));
    EXPECT_EQ(board_ups, 1) << "a multi-line input moves its caret instead";

    // Even without focus the key is matched against the root's "Board" context.
    driver.window().blur();
    driver.settle();
    EXPECT_TRUE(driver.key("cmd-c"));
    EXPECT_EQ(board_copies, 1) << "without a focused input the board copies";
}

// ---- Focus ----

TEST_F(TextInputEditing, TabMovesBetweenTabStopsWithoutTyping) {
    auto first = driver.app().make<TextInput>(TextInput::make("one", "", driver.window()).tab_stop());
    auto skipped = driver.app().make<TextInput>(TextInput::make("skip", "", driver.window()));
    auto second = driver.app().make<TextInput>(TextInput::make("two", "", driver.window()).tab_stop());
    // Filled by hand because the fixture's `make` doesn't mark inputs as tab stops. `show` places
    // them in this order, with the skipped one in the middle.
    inputs = {first, skipped, second};
    show();
    focus(first);
    EXPECT_TRUE(driver.key("tab"));
    EXPECT_TRUE(second.read().focus_handle.is_focused()) << "an input that is no tab stop is passed over";
    EXPECT_TRUE(driver.key("tab"));
    EXPECT_TRUE(first.read().focus_handle.is_focused()) << "from the last stop back to the first";
    // Backwards from the first stop wraps to the last, the mirror of the step before.
    EXPECT_TRUE(driver.key("shift-tab"));
    EXPECT_TRUE(second.read().focus_handle.is_focused());
    EXPECT_EQ(first.read().text(), "one");
    EXPECT_EQ(second.read().text(), "two");
}

// Focus alone must not keep an input alive. Once it is gone, its keys and typed text are reported
// as not handled, and nothing may touch the released entity.
TEST_F(TextInputEditing, AReleasedInputDropsItsKeysAndTypedText) {
    auto input = make("abc");
    show();
    focus(input);
    ui::WeakEntity<TextInput> weak = input.downgrade();
    // Three places hold the input: the fixture's list, the local handle, and the copy captured by
    // the view that `show` installed. All have to let go before the weak handle can die.
    inputs.clear();
    input = {};
    show();  // the next frame no longer holds it
    EXPECT_FALSE(weak.alive());
    EXPECT_FALSE(driver.key("backspace"));
    EXPECT_FALSE(driver.type("x"));
}

// ---- The mouse ----

using TextInputMouse = InputTest;

TEST_F(TextInputMouse, APressFocusesAndPlacesTheCaret) {
    auto input = make("hello world");
    auto other = make("other");
    show(300);
    // Focus starts on the other input, so the click below has to move it.
    focus(other);
    driver.move_mouse(point_at(input, 6));
    EXPECT_EQ(driver.window().cursor(), ui::Cursor::IBeam);
    driver.click(point_at(input, 6));
    EXPECT_TRUE(input.read().focus_handle.is_focused());
    EXPECT_EQ(input.read().selected_range(), (ByteRange{6, 6}));
    EXPECT_FALSE(input.read().is_selecting) << "released";

    driver.click(point_at(input, 2), 2);
    EXPECT_EQ(input.read().selected_range(), (ByteRange{2, 2})) << "a double click selects no word";

    // The text element sits inside the box's border and padding: above it, the caret goes to the start,
    // below it and right of the text to the end.
    const ui::Bounds text_area = *input.read().last_bounds;
    // Horizontally in the middle but just above the text, so the height alone decides the offset.
    driver.click({text_area.center().x, text_area.top() - 1.5f});
    EXPECT_EQ(input.read().selected_range(), (ByteRange{0, 0}));
    // Near the left edge, where a click on the row itself gives 0, as the next one shows. Below
    // the row the result is 11, the length of "hello world".
    driver.click({text_area.left() + 2, text_area.bottom() + 1.5f});
    EXPECT_EQ(input.read().selected_range(), (ByteRange{11, 11})) << "below it, to the end";
    driver.click({text_area.left() + 2, text_area.center().y});
    EXPECT_EQ(input.read().selected_range(), (ByteRange{0, 0}));
    // The 300 px box is wider than the text, so this point is past the last character.
    driver.click({text_area.right() - 2, text_area.center().y});
    EXPECT_EQ(input.read().selected_range(), (ByteRange{11, 11}));

    driver.click({text_area.right() - 2, text_area.center().y}, 1, ui::MouseButton::Right);
    EXPECT_EQ(input.read().selected_range(), (ByteRange{11, 11})) << "other buttons are not handled";
}

// The anchor stays at 6 throughout. Going to 8 moves the active end across it and makes the
// selection run forwards as {6, 8}; going to 1 crosses back and gives {1, 6} reversed.
TEST_F(TextInputMouse, ShiftPressExtendsFromTheAnchor) {
    auto input = make("abcdefghij");
    show(300);
    focus(input);
    select(input, {3, 6}, true);  // anchor 6
    driver.click(point_at(input, 8), 1, ui::MouseButton::Left, {.shift = true});
    EXPECT_EQ(input.read().selected_range(), (ByteRange{6, 8}));
    EXPECT_FALSE(input.read().buffer.selection_reversed);
    driver.click(point_at(input, 1), 1, ui::MouseButton::Left, {.shift = true});
    EXPECT_EQ(input.read().selected_range(), (ByteRange{1, 6}));
    EXPECT_TRUE(input.read().buffer.selection_reversed);
}

TEST_F(TextInputMouse, ADragSelectsUntilReleasedAnywhere) {
    auto input = make("abcdefghij");
    show(300);
    ui::Window& window = driver.window();
    // Raw window events are used here because a click would release the button at once, and the
    // state between press and release is what matters.
    window.mouse_down(point_at(input, 2), ui::MouseButton::Left);
    driver.settle();
    EXPECT_TRUE(input.read().is_selecting);
    window.mouse_move(point_at(input, 7));
    driver.settle();
    EXPECT_EQ(input.read().selected_range(), (ByteRange{2, 7}));
    // The press at 2 is the anchor, so passing it to the left turns {2, 7} into {1, 2} reversed.
    window.mouse_move(point_at(input, 1));
    driver.settle();
    EXPECT_EQ(input.read().selected_range(), (ByteRange{1, 2}));
    EXPECT_TRUE(input.read().buffer.selection_reversed);

    // Out of the input and released there: the drag is over.
    const ui::Point outside{400, 300};
    window.mouse_move(outside);
    // The release happens away from the input, which must still hear of it, or later moves would
    // go on selecting.
    window.mouse_up(outside, ui::MouseButton::Left);
    driver.settle();
    EXPECT_FALSE(input.read().is_selecting);
    window.mouse_move(point_at(input, 9));
    driver.settle();
    // Unchanged, so neither the move to the outside point nor the one over offset 9 extended the
    // selection.
    EXPECT_EQ(input.read().selected_range(), (ByteRange{1, 2}));
}

// Lines start at 0, 6 and 13 in a text of 18 bytes. Each `LaidOutLine` knows its start in the
// whole text, while offsets in its `line` count from 0, so index 3 of "second" is 6 + 3 = 9 in the
// input.
TEST_F(TextInputMouse, MultiLinePressesFindTheirRow) {
    auto input = make("first\nsecond\nthird", true);
    show(300);
    const TextInput& t = input.read();
    ASSERT_EQ(t.last_lines.size(), 3u);
    EXPECT_EQ(t.line_height, 18);
    const LaidOutLine& second = t.last_lines[1];
    EXPECT_EQ(second.start, 6u);
    const float x = second.x + second.line.position_for_index(3, 18)->x;
    // 9 px is half the line height of 18, so the click lands in the middle of the row.
    driver.click({x, second.top + 9});
    EXPECT_EQ(input.read().selected_range(), (ByteRange{9, 9}));

    // The box is larger than the text area, so points close to its top and bottom edges fall
    // outside the rows.
    const ui::Bounds box = field(0);
    driver.click({box.center().x, box.bottom() - 3});
    EXPECT_EQ(input.read().selected_range(), (ByteRange{18, 18})) << "below the last line: the end";
    driver.click({box.center().x, box.top() + 2});
    EXPECT_EQ(input.read().selected_range(), (ByteRange{0, 0})) << "above the first line: the start";
}

// ---- Rows ----

TEST_F(TextInputEditing, UpAndDownMoveByVisualRows) {
    // Narrow enough that the first paragraph wraps into several rows.
    auto input = make("alpha beta gamma delta epsilon zeta eta theta\nlast", true);
    show(120);
    focus(input);
    const TextInput& t = input.read();
    ASSERT_EQ(t.last_lines.size(), 2u);
    // Each entry is the offset where a new visual row begins. The first paragraph starts at 0, so
    // these are offsets into the whole text as well.
    std::vector<std::size_t> wraps = t.last_lines[0].line.wrap_boundaries();
    // The cases index `wraps[1]`, so the test must stop here if the paragraph has fewer than two
    // wraps.
    ASSERT_GE(wraps.size(), 2u) << "the first paragraph wraps";
    const std::size_t length = t.text().size();

    struct Case {
        const char* name;
        std::size_t caret;
        const char* key;
        // The result must lie in [`at_least`, `below`). The exact column depends on glyph widths,
        // so most cases only name the row; the two that end at the start or the end of the text
        // allow a single offset.
        std::size_t at_least;
        std::size_t below;
    };
    // clang-format off
    const Case cases[] = {
        {"up on the first row goes to the start", 3, "up", 0, 1},
        {"down on the last row goes to the end", length - 1, "down", length, length + 1},
        {"up in a wrapped paragraph stays in it", wraps[1] + 1, "up", wraps[0], wraps[1]},
        {"down in a wrapped paragraph goes to its next row", 1, "down", wraps[0], wraps[1]},
        {"down from the last row of a paragraph goes to the next",
         wraps.back() + 1, "down", t.last_lines[1].start,
         length + 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The active end is `caret`, so the move starts from there and not from the character
        // before it.
        select(input, {c.caret - 1, c.caret});  // a selection collapses too
        driver.key(c.key);
        const ByteRange now = input.read().selected_range();
        EXPECT_EQ(now.start, now.end);
        EXPECT_GE(now.start, c.at_least);
        EXPECT_LT(now.start, c.below);
        EXPECT_FALSE(input.read().buffer.selection_reversed);
    }
}

// `up` is called directly because an input that was never shown gets no keys. Without a layout
// there are no rows to look up, so the caret stays at the end and a mouse position maps to 0.
TEST_F(TextInputEditing, RowMovesWithoutALayoutDoNothing) {
    auto input = driver.app().make<TextInput>(TextInput::make("a\nb", "", driver.window()).multiline());
    int* notified = count_notifications(input);
    input.update([](TextInput& t, Context<TextInput>& cx) { t.up(cx); });
    EXPECT_EQ(*notified, 0) << "not painted yet";
    EXPECT_EQ(input.read().selected_range(), (ByteRange{3, 3}));
    EXPECT_EQ(input.read().index_for_mouse_position({5, 5}), 0u);
}

}  // namespace
}  // namespace tolvane_board::input::testing
