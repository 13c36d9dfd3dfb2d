/*
 * Drives a text input through the calls an input method makes and checks the resulting text,
 * marked range, selection and geometry. The usual order is make, show, focus, then ime(), because
 * the handler is registered when a frame is drawn with the input focused. Two tests build
 * InputMethodHandler directly, to reach an input that was never painted or has already gone. The
 * handler counts in UTF-16 units and the buffer in UTF-8 bytes, so expected values change unit
 * with the object asked. The last two tests follow typed text to the input that has the focus.
 */
#include "input/composition.hpp"

#include <gtest/gtest.h>

#include <string>

#include "input_fixture.hpp"

namespace tolvane_board::input::testing {
namespace {

const std::string NIHONGO = "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e";  // three characters of 3 bytes
// Like NA below, one character of 3 bytes but a single UTF-16 unit, so KA + NA spans 6 bytes and 2
// units.
const std::string KA = "\xe3\x81\x8b";
const std::string NA = "\xe3\x81\xaa";
// One character of 4 bytes and 2 UTF-16 units, which lets a test place an offset between the two
// surrogates.
const std::string GRIN = "\xf0\x9f\x98\x80";

class Composition : public InputTest {
  protected:
    // The handler the focused input registered while its last frame was drawn; each frame registers a
    // new one, so it is asked for afresh at every use.
    ui::InputHandler& ime() {
        // Settling first lets pending changes reach a frame, so the handler asked for belongs to
        // the current focus and content.
        driver.settle();
        ui::InputHandler* handler = driver.window().keyboard().input_handler();
        // A gtest ASSERT needs a function returning void, so a missing handler is reported by
        // throwing.
        if (!handler) throw std::runtime_error("the focused input registered no input-method handler");
        return *handler;
    }
    std::vector<ui::TextRun> runs(const ui::Entity<TextInput>& input) {
        ui::TextStyle style;
        style.color = TEXT_COLOR;
        return display_runs(input.read(), style).second;
    }
};

TEST_F(Composition, ComposedTextIsMarkedAndUnderlined) {
    auto input = make("ab");
    show();
    focus(input);
    // Counting starts before the composition does, so the mark itself must notify.
    int* notified = count_notifications(input);
    ime().replace_and_mark_text_in_range(std::nullopt, NIHONGO, ui::Utf16Range{3, 3});
    const TextInput& t = input.read();
    EXPECT_EQ(t.text(), "ab" + NIHONGO);
    // "ab" fills bytes 0 and 1 and the composition adds 9, giving 2 to 11. In UTF-16 the same
    // three characters are units 2 to 5, which the handler reports below.
    EXPECT_EQ(t.buffer.marked_range, (ByteRange{2, 11}));
    EXPECT_EQ(t.selected_range(), (ByteRange{11, 11})) << "three UTF-16 units into the composition: 9 bytes";
    EXPECT_EQ(ime().marked_range(), (ui::Utf16Range{2, 5}));
    EXPECT_EQ(ime().selected_range(false).range, (ui::Utf16Range{5, 5}));
    EXPECT_GT(*notified, 0);
    std::vector<ui::TextRun> shown = runs(input);
    // One run for "ab" and one for the composition; the size is asserted because the checks below
    // index both.
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_FALSE(shown[0].underline.present());
    EXPECT_TRUE(shown[1].underline.present());
    EXPECT_EQ(shown[1].len, 9u);
}

TEST_F(Composition, TheCompositionGoesThroughItsStates) {
    // One call on the handler. Both ranges are in UTF-16 units: range counts from the start of the
    // whole text, selected from the start of the marked text. Without a range the call replaces
    // the composition if there is one, else the selection; without selected the caret goes to the
    // end of the marked text.
    struct Step {
        enum Kind { Mark, Commit, Unmark } kind;
        std::string text;
        std::optional<ui::Utf16Range> range{};
        std::optional<ui::Utf16Range> selected{};
    };
    // The steps run in order on one input, and only the state after the last is compared. Here
    // marked and selection are in bytes: selecting units 0 to 1 of KA + NA is expected as bytes 0
    // to 3.
    struct Case {
        const char* name;
        bool multiline;
        std::vector<Step> steps;
        std::string expected;
        std::optional<ByteRange> marked;
        ByteRange selection;
    };
    // Each starts from "xyz" with "x" selected.
    // clang-format off
    const Case cases[] = {
        {"marking again replaces the provisional text, not the old selection", false,
         {{Step::Mark, KA}, {Step::Mark, KA + NA}}, KA + NA + "yz", ByteRange{0, 6}, {6, 6}},
        {"an empty mark cancels the composition where it began", false,
         {{Step::Mark, KA}, {Step::Mark, ""}}, "yz", std::nullopt, {0, 0}},
        {"a commit replaces the provisional text", false,
         {{Step::Mark, KA}, {Step::Commit, NIHONGO}}, NIHONGO + "yz", std::nullopt, {9, 9}},
        {"a committed line feed is a space in one line", false,
         {{Step::Mark, KA}, {Step::Commit, "a\nb"}}, "a byz", std::nullopt, {3, 3}},
        {"a committed line feed stays in several lines", true,
         {{Step::Mark, KA}, {Step::Commit, "a\nb"}}, "a\nbyz", std::nullopt, {3, 3}},
        {"composed text keeps its line feed", false,
         {{Step::Mark, "a\nb"}}, "a\nbyz", ByteRange{0, 3}, {3, 3}},
        {"unmarking keeps the provisional text", false,
         {{Step::Mark, KA}, {Step::Unmark, ""}}, KA + "yz", std::nullopt, {3, 3}},
        {"a mark over a given range", false,
         {{Step::Mark, KA, ui::Utf16Range{1, 3}}}, "x" + KA, ByteRange{1, 4}, {4, 4}},
        {"a selection inside the marked text", false,
         {{Step::Mark, KA + NA, std::nullopt, ui::Utf16Range{0, 1}}},
         KA + NA + "yz", ByteRange{0, 6}, {0, 3}},
        {"typing without a composition replaces the selection", false,
         {{Step::Commit, "q"}}, "qyz", std::nullopt, {1, 1}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the previous case's input, so that show() lays out just the one made here.
        inputs.clear();
        auto input = make("xyz", c.multiline);
        show();
        focus(input);
        // The selection starts out reversed, so the last check of the loop proves that the steps
        // cleared the flag and did not merely find it false.
        select(input, {0, 1}, true);
        for (const Step& step : c.steps) {
            switch (step.kind) {
                case Step::Mark:
                    // Marked text goes in as it is: "a\nb" keeps its line feed even in a
                    // single-line input, whereas the commit below turns it into a space there.
                    ime().replace_and_mark_text_in_range(step.range, step.text, step.selected);
                    break;
                case Step::Commit:
                    ime().replace_text_in_range(step.range, step.text);
                    break;
                case Step::Unmark:
                    ime().unmark_text();
                    break;
            }
        }
        const TextInput& t = input.read();
        EXPECT_EQ(t.text(), c.expected);
        EXPECT_EQ(t.buffer.marked_range, c.marked);
        EXPECT_EQ(t.selected_range(), c.selection);
        EXPECT_FALSE(t.buffer.selection_reversed);
    }
}

TEST_F(Composition, EditingKeysEndTheComposition) {
    auto input = make("ab");
    show();
    focus(input);
    // The composition takes bytes 2 to 8 with the caret at 8. A plain backspace would remove just
    // the last 3 bytes and leave KA behind.
    ime().replace_and_mark_text_in_range(std::nullopt, KA + NA, std::nullopt);
    driver.key("backspace");
    EXPECT_EQ(input.read().text(), "ab") << "deleting replaces the composed text, not the caret's cluster";
    EXPECT_FALSE(input.read().buffer.marked_range);
}

TEST_F(Composition, TextForARangeMovesItsEndsOntoCharacters) {
    auto input = make("a" + GRIN + "b");
    show();
    focus(input);
    // The units are a at 0, the emoji at 1 and 2, b at 3. The end at 2 splits the emoji, so it
    // moves on to 3, and the range really used is returned with the text.
    auto [text, used] = ime().text_for_range({0, 2});
    EXPECT_EQ(text, "a" + GRIN) << "an end between the surrogates takes the whole character";
    EXPECT_EQ(used, (ui::Utf16Range{0, 3}));
    // An end past the text is cut to its length, 4 units for 6 bytes.
    auto [all, whole] = ime().text_for_range({0, 99});
    EXPECT_EQ(all, "a" + GRIN + "b");
    EXPECT_EQ(whole, (ui::Utf16Range{0, 4}));
}

TEST_F(Composition, TheSelectedRangeIsAnsweredWhateverTheFlag) {
    auto input = make("a" + GRIN + "bc");
    show();
    focus(input);
    // Bytes 1 to 6 hold the emoji and b, which is 2 + 1 units, so the answer is 1 to 4 with the
    // reversed flag kept.
    select(input, {1, 6}, true);
    for (bool ignore : {false, true}) {
        SCOPED_TRACE(ignore);
        EXPECT_EQ(ime().selected_range(ignore), (ui::Utf16Selection{{1, 4}, true}));
    }
    EXPECT_FALSE(ime().marked_range());
    EXPECT_TRUE(ime().accepts_press_and_hold());
}

TEST_F(Composition, BoundsFollowTheSingleLinesScroll) {
    auto input = make("the quick brown fox jumps over the lazy dog, twice over, and then once more");
    show(160);
    focus(input);
    const TextInput& t = input.read();
    // Without a scroll the offset would be zero and the checks below could not tell whether it is
    // subtracted.
    ASSERT_GT(t.scroll_x, 0);
    const ui::Bounds element = driver.window().keyboard().input_method().element();
    EXPECT_EQ(element, *t.last_bounds);
    // The text is ASCII, so units 4 and 9 are also the byte indexes given to x_for_index. That
    // position is relative to the line's own start, hence the scroll is taken off to get window
    // coordinates.
    auto bounds = ime().bounds_for_range({4, 9}, element);
    ASSERT_TRUE(bounds);
    EXPECT_FLOAT_EQ(bounds->left(), element.left() - t.scroll_x + t.last_layout->x_for_index(4));
    EXPECT_FLOAT_EQ(bounds->right(), element.left() - t.scroll_x + t.last_layout->x_for_index(9));
    EXPECT_EQ(bounds->top(), element.top());
    EXPECT_EQ(bounds->bottom(), element.bottom());
}

TEST_F(Composition, MultiLineBoundsAreOnePixelAtTheRangesStart) {
    auto input = make("first\nsecond line", true);
    show(240);
    focus(input);
    const TextInput& t = input.read();
    const LaidOutLine& second = t.last_lines[1];
    // The second line starts at 6, so unit 8 is index 2 within it. The end, 18, lies past the 17
    // characters and does not affect the result.
    auto bounds = ime().bounds_for_range({8, 18}, driver.window().keyboard().input_method().element());
    ASSERT_TRUE(bounds);
    EXPECT_EQ(bounds->size, (ui::Size{1, 18}));
    EXPECT_FLOAT_EQ(bounds->left(), second.x + second.line.position_for_index(2, 18)->x);
    EXPECT_EQ(bounds->top(), second.top);
}

TEST_F(Composition, CharacterIndexForAPoint) {
    auto single = make("a" + GRIN + "bc");
    auto multi = make("one\ntwo", true);
    show(240);
    focus(single);
    const TextInput& s = single.read();
    const ui::Bounds area = *s.last_bounds;
    const float y = area.center().y;
    // Byte 5 is where b begins, after 1 + 4 bytes; one pixel further right is inside its glyph.
    // The answer is unit 3, after 1 + 2 units.
    EXPECT_EQ(ime().character_index_for_point({area.left() + s.last_layout->x_for_index(5) + 1, y}), 3u)
        << "the glyph after the emoji, in UTF-16 units";
    EXPECT_EQ(ime().character_index_for_point({area.left(), y}), 0u) << "the left edge is inside";
    EXPECT_FALSE(ime().character_index_for_point({area.left() + s.last_layout->width() + 5, y}))
        << "right of the text's end";
    EXPECT_FALSE(ime().character_index_for_point({area.left() - 1, y}));
    EXPECT_FALSE(ime().character_index_for_point({area.left() + 2, area.bottom() + 1}));

    // Moving the focus makes ime() return the other input's handler. Several lines clamp a point
    // above or below the text, where a single line gives no index.
    focus(multi);
    const ui::Bounds box = field(1);
    EXPECT_EQ(ime().character_index_for_point({box.left() + 10, box.bottom() + 20}), 7u)
        << "below the last line: the text's length";
    EXPECT_EQ(ime().character_index_for_point({box.left() + 10, box.top() - 20}), 0u);
}

TEST_F(Composition, BeforeTheFirstPaintThereIsNoGeometry) {
    auto single = driver.app().make<TextInput>(TextInput::make("abc", "", driver.window()));
    auto multi = driver.app().make<TextInput>(TextInput::make("abc", "", driver.window()).multiline());
    // No frame is drawn here, so no handler gets registered and both are built by hand.
    InputMethodHandler single_ime(single.downgrade()), multi_ime(multi.downgrade());
    const ui::Bounds element{{0, 0}, {100, 18}};
    EXPECT_FALSE(single_ime.bounds_for_range({0, 1}, element));
    EXPECT_FALSE(multi_ime.bounds_for_range({0, 1}, element));
    EXPECT_FALSE(single_ime.character_index_for_point({5, 5}));
    // Unlike the single line, an input of several lines answers 0 even with no lines laid out.
    EXPECT_EQ(multi_ime.character_index_for_point({5, 5}), 0u);
}

TEST_F(Composition, AHandlerOutlivingItsInputDoesNothing) {
    auto input = driver.app().make<TextInput>(TextInput::make("abc", "", driver.window()));
    InputMethodHandler handler(input.downgrade());
    // The handler was given a downgraded handle, which does not keep the input alive, so letting
    // go of this one ends it. Every call below must cope with that.
    input = {};
    handler.replace_text_in_range(std::nullopt, "x");
    handler.replace_and_mark_text_in_range(std::nullopt, "x", std::nullopt);
    handler.unmark_text();
    EXPECT_EQ(handler.text_for_range({0, 3}).first, "");
    EXPECT_FALSE(handler.marked_range());
    EXPECT_FALSE(handler.character_index_for_point({1, 1}));
}

TEST_F(Composition, OnlyTheFocusedInputTakesTypedText) {
    auto first = make("");
    auto second = make("");
    show();
    EXPECT_FALSE(driver.type("x")) << "nothing focused";
    focus(second);
    // Three characters in 5 bytes, which must arrive whole and in order in the second input alone.
    ASSERT_TRUE(driver.type("\xc3\xa9t\xc3\xa9"));
    EXPECT_EQ(second.read().text(), "\xc3\xa9t\xc3\xa9");
    EXPECT_EQ(first.read().text(), "");
}

// A key that moves the focus asks for a frame; the window draws it before the next key (Qt paints it
// later), so the newly focused input must take typed text from a drawn frame, painted or not.
TEST_F(Composition, ADrawnFrameNotYetPaintedTakesTypedTextForTheNewFocus) {
    auto first = make("");
    auto second = make("");
    show();
    focus(first);
    ASSERT_TRUE(driver.type("a"));
    // Focus and draw are called on the window itself, to stop at the state between drawing and
    // painting.
    driver.window().focus(second.read().focus_handle);
    driver.window().draw();
    ASSERT_NE(driver.window().keyboard().input_handler(), nullptr);
    // Goes straight to the input method, and "b" must land in the second input although the first
    // took the last typed text.
    driver.window().keyboard().input_method().typed("b");
    EXPECT_EQ(second.read().text(), "b");
    EXPECT_EQ(first.read().text(), "a");
}

}  // namespace
}  // namespace tolvane_board::input::testing
