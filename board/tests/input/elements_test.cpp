/*
 * Checks how inputs are laid out, scrolled and painted, at three depths. Some tests show inputs in
 * a window and read the geometry that the last frame stored in TextInput; others call display_runs
 * or the prepaint functions on a plain TextInput with fixed bounds; the painting tests compare
 * pixels of a rendered frame. A single line keeps last_layout, last_bounds and scroll_x, whereas
 * several lines keep last_lines and line_height. Stored geometry is current only after a frame, so
 * a change must be drawn before it is read.
 */
#include "input/elements.hpp"

#include <gtest/gtest.h>

#include <string>

#include "input_fixture.hpp"

namespace tolvane_board::input::testing {
namespace {

using InputLayout = InputTest;

// The style for tests that call the layout functions themselves, with no element around the input
// to supply one. The line height is a fixed length, which is why rows in those tests are exactly
// 18 apart.
ui::TextStyle input_style() {
    ui::TextStyle style;
    style.font_size = FONT_SIZE;
    style.line_height = ui::px(LINE_HEIGHT);
    style.color = TEXT_COLOR;
    return style;
}

TEST_F(InputLayout, BoxesHaveTheirFixedHeights) {
    // Several lines take 18 for each row, never fewer than three rows, plus 8 for border and
    // padding: one row gives 54 + 8 and five give 90 + 8. "1\n2\n3\n4\n" counts as five because
    // the last line feed opens an empty row.
    struct Case {
        const char* name;
        bool multiline;
        std::string text;
        float height;  // of the box, border and padding included
    };
    // clang-format off
    const Case cases[] = {
        {"single-line", false, "one line", 24},
        {"single-line, empty", false, "", 24},
        {"multi-line with one row is three rows tall", true, "one", 54 + 8},
        {"multi-line with two rows too", true, "one\ntwo", 54 + 8},
        {"multi-line with five rows grows", true, "1\n2\n3\n4\n5", 90 + 8},
        {"a trailing line break starts a row", true, "1\n2\n3\n4\n", 90 + 8},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // field(0) must be this case's box, so the previous input has to go first.
        inputs.clear();
        make(c.text, c.multiline);
        show(240);
        const ui::Bounds box = field(0);
        EXPECT_EQ(box.size, (ui::Size{240, c.height}));
    }
}

TEST_F(InputLayout, TheTextAreaSitsInsideBorderAndPadding) {
    auto single = make("text");
    auto multi = make("text", true);
    show(240);
    const ui::Bounds single_box = field(0), multi_box = field(1);
    const TextInput& s = single.read();
    ASSERT_TRUE(s.last_bounds);
    // The border takes 1 and the padding 8 on either side, leaving 240 - 2 - 16 = 222 in width.
    // Vertically (24 - 18) / 2 = 3 remains above the line.
    EXPECT_EQ(*s.last_bounds,
              (ui::Bounds{{single_box.left() + 1 + 8, single_box.top() + 3}, {240 - 2 - 16, 18}}))
        << "0.5 rem either side; one line height, centred in 24 px";
    const TextInput& m = multi.read();
    ASSERT_EQ(m.last_lines.size(), 1u);
    EXPECT_EQ(m.last_lines[0].x, multi_box.left() + 1 + 8);
    // The border of 1 and padding of 3, again below the rows, make up the 8 that the box adds to
    // their height.
    EXPECT_EQ(m.last_lines[0].top, multi_box.top() + 1 + 3);
    EXPECT_EQ(m.line_height, 18);
    EXPECT_FALSE(m.last_layout || m.last_bounds) << "a multi-line input stores its lines only";
    // The reverse holds too: a single line leaves the fields for several lines at their empty
    // values.
    EXPECT_TRUE(s.last_lines.empty());
    EXPECT_EQ(s.line_height, 0);
}

TEST_F(InputLayout, LaidOutLinesStartAfterEachLineFeed) {
    auto input = make("ab\n\ncdef", true);
    show(240);
    const auto& lines = input.read().last_lines;
    // The empty line between the two line feeds has an entry of its own. The feeds are at bytes 2
    // and 3, so the lines start at 0, 3 and 4.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].start, 0u);
    EXPECT_EQ(lines[1].start, 3u);
    EXPECT_EQ(lines[2].start, 4u);
    EXPECT_EQ(lines[1].top, lines[0].top + 18);
    EXPECT_EQ(lines[2].top, lines[0].top + 36);
}

TEST_F(InputLayout, DisplayRunsShowThePlaceholderOrUnderlineTheComposition) {
    // The lengths are bytes and add up to the text shown. A composition splits the text into
    // before, marked and after, and an empty part gets no run: marking 0 to 2 of "XYcd" gives two
    // runs, not three.
    struct Case {
        const char* name;
        std::string text;
        std::string placeholder;
        std::optional<ByteRange> marked;
        std::string shown;
        std::vector<std::size_t> lengths;
        std::vector<bool> underlined;
        ui::Color color;
    };
    // clang-format off
    const Case cases[] = {
        {"text alone is one run", "hello", "Type", {}, "hello", {5}, {false}, TEXT_COLOR},
        {"an empty text shows the placeholder", "", "Type", {}, "Type", {4}, {false}, PLACEHOLDER_COLOR},
        {"a composition in the middle",
         "abXYcd", "", ByteRange{2, 4}, "abXYcd", {2, 2, 2}, {false, true, false},
         TEXT_COLOR},
        {"a composition at the start",
         "XYcd", "", ByteRange{0, 2}, "XYcd", {2, 2}, {true, false}, TEXT_COLOR},
        {"a composition at the end", "abXY", "", ByteRange{2, 4}, "abXY", {2, 2}, {false, true}, TEXT_COLOR},
        {"a composition of the whole text", "XY", "", ByteRange{0, 2}, "XY", {2}, {true}, TEXT_COLOR},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextInput input = TextInput::make(c.text, c.placeholder, driver.window());
        // Set directly, so the split is tested without an input method.
        input.buffer.marked_range = c.marked;
        auto [shown, runs] = display_runs(input, input_style());
        EXPECT_EQ(shown, c.shown);
        // Asserted because the loop indexes the expected lengths and flags by the run's position.
        ASSERT_EQ(runs.size(), c.lengths.size());
        for (std::size_t i = 0; i < runs.size(); ++i) {
            EXPECT_EQ(runs[i].len, c.lengths[i]);
            EXPECT_EQ(runs[i].underline.present(), c.underlined[i]);
            if (c.underlined[i]) {
                EXPECT_EQ(runs[i].underline.thickness, 1);
                EXPECT_FALSE(runs[i].underline.color) << "in the run's own colour";
                EXPECT_FALSE(runs[i].underline.wavy);
            }
            EXPECT_EQ(runs[i].color, c.color);
            EXPECT_FALSE(runs[i].background);
            EXPECT_FALSE(runs[i].strikethrough.present());
        }
    }
}

// A selection gives one rectangle for each row it touches, from top to bottom, and an empty one
// gives the caret instead.
TEST_F(InputLayout, MultiLineSelectionsAreDrawnRowByRow) {
    struct Case {
        const char* name;
        ByteRange selection;
        std::size_t rectangles;
    };
    // Three paragraphs of one row each: 0-4, 5-9, 10-14.
    // clang-format off
    const Case cases[] = {
        {"within one row", {1, 3}, 1},
        {"from row 1 to row 2", {2, 7}, 2},
        {"from the middle of row 1 to the middle of row 3", {2, 12}, 3},
        {"ending at the start of a paragraph", {2, 5}, 2},
        {"a caret", {7, 7}, 0},
    };
    // clang-format on
    const ui::Bounds bounds{{10, 20}, {200, 54}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TextInput input = TextInput::make("aaaa\nbbbb\ncccc", "", driver.window()).multiline();
        input.buffer.selected_range = c.selection;
        MultiLinePrepaint state = prepaint_multi_line(input, input_style(), bounds);
        ASSERT_EQ(state.lines.size(), 3u);
        ASSERT_EQ(state.selections.size(), c.rectangles);
        EXPECT_EQ(state.caret.has_value(), c.rectangles == 0) << "a caret or a selection, never both";
        for (const Quad& q : state.selections) EXPECT_EQ(q.color, SELECTION_COLOR);
        if (c.rectangles == 0) {
            EXPECT_EQ(state.caret->bounds.size, (ui::Size{CARET_WIDTH, 18}));
            // Offset 7 is in the second paragraph, bytes 5 to 9, so the caret stands on the row at
            // 20 + 18.
            EXPECT_EQ(state.caret->bounds.top(), 38);
        }
        if (c.rectangles >= 2) {
            // The list is in row order, so front and back are the first and last rows. With two or
            // more rows, only the left edge of the first and the right edge of the last depend on
            // the text.
            const ui::Bounds& first = state.selections.front().bounds;
            const ui::Bounds& last = state.selections.back().bounds;
            EXPECT_EQ(first.right(), bounds.right()) << "the first row runs to the right edge";
            EXPECT_EQ(last.left(), bounds.left()) << "the last row starts at the left edge";
            EXPECT_EQ(first.size.height, 18);
            EXPECT_EQ(last.size.height, 18);
        }
        if (c.rectangles == 3) {
            EXPECT_EQ(state.selections[1].bounds, (ui::Bounds{{10, 38}, {200, 18}})) << "the rows between";
        }
    }
    // Offset 5 is the start of the second paragraph, so the selection covers the line feed but
    // nothing of that row. Its rectangle is still made, with no width, which is why the table
    // counts two.
    TextInput at_paragraph = TextInput::make("aaaa\nbbbb\ncccc", "", driver.window()).multiline();
    at_paragraph.buffer.selected_range = {2, 5};
    EXPECT_EQ(prepaint_multi_line(at_paragraph, input_style(), bounds).selections.back().bounds.size.width,
              0);
}

TEST_F(InputLayout, AnEmptyMultiLineInputHasItsCaretAtTheCorner) {
    TextInput input = TextInput::make("", "Write a note", driver.window()).multiline();
    // The caret goes to the top left corner of the bounds, whatever the length of the placeholder
    // laid out behind it.
    MultiLinePrepaint state = prepaint_multi_line(input, input_style(), {{10, 20}, {200, 54}});
    ASSERT_TRUE(state.caret);
    EXPECT_EQ(state.caret->bounds, (ui::Bounds{{10, 20}, {CARET_WIDTH, 18}}));
    EXPECT_TRUE(state.selections.empty());
    EXPECT_FALSE(state.lines.empty()) << "the placeholder is laid out";
}

// ---- Scrolling a single line ----

TEST_F(InputLayout, ASingleLineScrollsToKeepTheCaretInView) {
    const std::string long_text =
        "the quick brown fox jumps over the lazy dog, twice over, and then once more";
    auto input = make(long_text);
    // Narrow enough for the text to overflow, which the assertion on the line's width confirms
    // before any scroll is checked.
    show(160);
    focus(input);
    const TextInput& t = input.read();
    ASSERT_TRUE(t.last_layout && t.last_bounds);
    const float width = t.last_bounds->size.width;
    const float line_width = t.last_layout->width();
    ASSERT_GT(line_width, width);
    EXPECT_FLOAT_EQ(t.scroll_x, line_width - width) << "the caret at the end sits at the right edge";

    // Copied before the keys are sent, since the input's own value may change with each frame.
    const float scrolled = t.scroll_x;
    for (int i = 0; i < 5; ++i) driver.key("left");
    EXPECT_FLOAT_EQ(input.read().scroll_x, scrolled) << "moving within the visible part does not scroll";

    // Brings the caret to offset 0, left of the visible part, so the line scrolls all the way
    // back. One step right is still in view and must not move it.
    driver.key("home");
    EXPECT_EQ(input.read().scroll_x, 0);
    driver.key("right");
    EXPECT_EQ(input.read().scroll_x, 0);

    // A selection scrolls by its active end.
    select(input, {0, long_text.size()}, true);
    EXPECT_EQ(input.read().scroll_x, 0);
    select(input, {0, long_text.size()});
    EXPECT_FLOAT_EQ(input.read().scroll_x, line_width - width);
}

TEST_F(InputLayout, ANarrowLineNeverScrolls) {
    auto input = make("short");
    show(300);
    input.update([](TextInput& t, Context<TextInput>& cx) {
        // An offset left over from longer text: the line now fits in the box, so the next layout
        // has to bring it back to 0.
        t.scroll_x = 50;
        // Announces the change, so that the settle() below draws the input again.
        cx.notify();
    });
    driver.settle();
    EXPECT_EQ(input.read().scroll_x, 0);

    float scroll = 30;
    TextInput empty =
        TextInput::make("", "A placeholder much wider than the little box it sits in", driver.window());
    // The scroll is both input and output: it goes in as 30 and comes back as 0. The placeholder
    // is wider than the 40 available, but the caret's position decides, not the width of the
    // placeholder.
    PrepaintState state = prepaint_single_line(empty, input_style(), {{0, 0}, {40, 18}}, scroll);
    EXPECT_EQ(scroll, 0) << "an empty input's caret stands at the left";
    ASSERT_TRUE(state.caret);
    EXPECT_EQ(state.caret->bounds, (ui::Bounds{{0, 0}, {CARET_WIDTH, 18}}));
    EXPECT_FALSE(state.selection);
}

// ---- Painting ----

TEST_F(InputLayout, TheLookFollowsTheFocus) {
    auto input = make("", false, "Search tasks");
    auto other = make("x");
    show(240);
    const ui::Bounds box = field(0);
    // Logical pixels, each read at its middle.
    const ui::Point border{box.left(), box.center().y};
    const ui::Bounds text_area = *input.read().last_bounds;
    const ui::Point caret{text_area.left(), text_area.center().y};
    const ui::Point inside{text_area.left() + 150, text_area.center().y};  // past the placeholder

    // Three frames are compared in turn, without the focus, with it, and after it has moved to the
    // other input, so the border must also change back.
    ui::RenderedFrame unfocused = driver.render();
    EXPECT_TRUE(near(unfocused.at(border.x, border.y), BORDER));
    EXPECT_TRUE(near(unfocused.at(caret.x, caret.y), BACKGROUND)) << "no caret without the focus";
    EXPECT_TRUE(near(unfocused.at(inside.x, inside.y), BACKGROUND));

    focus(input);
    ui::RenderedFrame focused = driver.render();
    EXPECT_TRUE(near(focused.at(border.x, border.y), FOCUSED_BORDER));
    EXPECT_TRUE(near(focused.at(caret.x, caret.y), CARET_COLOR)) << "the caret left of the placeholder";
    EXPECT_EQ(input.read().scroll_x, 0);

    focus(other);
    ui::RenderedFrame blurred = driver.render();
    EXPECT_TRUE(near(blurred.at(border.x, border.y), BORDER));
}

TEST_F(InputLayout, TheSelectionShowsWithoutTheFocus) {
    auto input = make("                    ");  // spaces: nothing but the selection inks the area
    show(240);
    focus(input);
    select(input, {2, 12});
    const TextInput& t = input.read();
    // Index 7 is in the middle of the selected 2 to 12, clear of both edges.
    const float x = t.last_bounds->left() + t.last_layout->x_for_index(7);
    const float y = t.last_bounds->center().y;
    // The selection is painted over the background, so the pixel to expect is the blend of the two
    // colours.
    const ui::Color selected = BACKGROUND.blend(SELECTION_COLOR);
    EXPECT_TRUE(near(driver.render().at(x, y), selected));
    driver.window().blur();
    driver.settle();
    EXPECT_TRUE(near(driver.render().at(x, y), selected));
    // Index 15 is still within the 20 spaces but past the selection, so the tint must end with the
    // selected range.
    const float outside = t.last_bounds->left() + t.last_layout->x_for_index(15);
    EXPECT_TRUE(near(driver.render().at(outside, y), BACKGROUND));
}

TEST_F(InputLayout, MonospaceInputsShapeTextAndPlaceholderInTheMonospaceFont) {
    // Returns the width of whatever the input shows: with an empty text, last_layout holds the
    // placeholder's line.
    auto width_of = [&](std::string text, std::string placeholder, bool monospace) {
        inputs.clear();
        TextInput made = TextInput::make(std::move(text), std::move(placeholder), driver.window());
        // The monospace option is set on the value before it becomes an entity, so the input is
        // built here and added to the shown ones by hand.
        auto input = monospace ? driver.app().make<TextInput>(std::move(made).monospace())
                               : driver.app().make<TextInput>(std::move(made));
        inputs.push_back(input);
        show(300);
        return input.read().last_layout->width();
    };
    EXPECT_FLOAT_EQ(width_of("iiii", "", true), width_of("MMMM", "", true));
    EXPECT_FLOAT_EQ(width_of("", "iiii", true), width_of("", "MMMM", true));
    // The counterpart without the option: in the ordinary font i is narrower than M, so the equal
    // widths above come from the monospace font and not from the measuring.
    EXPECT_LT(width_of("iiii", "", false), width_of("MMMM", "", false));
}

}  // namespace
}  // namespace tolvane_board::input::testing
