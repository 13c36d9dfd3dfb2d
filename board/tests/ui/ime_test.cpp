/*
 * Drives the input method bridge with hand-built Qt events and checks both the calls it makes on
 * its handler and the text those calls leave behind. An event goes to the bridge, which turns it
 * into mark or replace calls; the recording handler logs each one and applies it to a real buffer,
 * so later events act on the state earlier ones left. Queries run the other way, from Qt's
 * question through the bridge to the handler's answer. Offsets are UTF-16 units throughout, while
 * the buffer is UTF-8, so the handler converts before it touches bytes.
 */
#include "ui/ime.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QRectF>
#include <QVariant>

#include "gui_app.hpp"
#include "ui/text.hpp"

namespace tolvane_board::ui {
namespace {

// A handler over a plain UTF-8 buffer that records every call the bridge makes.
class RecordingHandler : public InputHandler {
  public:
    std::string text;
    Utf16Selection selection;
    std::optional<Utf16Range> marked;
    std::vector<std::string> calls;

    // Clamps both ends to the text and returns the range really used, so the caller can tell when
    // it got less than it asked for.
    std::pair<std::string, Utf16Range> text_for_range(Utf16Range range) override {
        std::size_t length = utf16_length(text);
        Utf16Range used{std::min(range.start, length), std::min(range.end, length)};
        std::size_t from = utf16_to_utf8(text, used.start), to = utf16_to_utf8(text, used.end);
        return {text.substr(from, to - from), used};
    }
    Utf16Selection selected_range(bool) override { return selection; }
    std::optional<Utf16Range> marked_range() override { return marked; }
    void unmark_text() override {
        calls.push_back("unmark");
        marked.reset();
    }
    void replace_text_in_range(std::optional<Utf16Range> range, std::string_view inserted) override {
        calls.push_back("replace " + describe(range) + " \"" + std::string(inserted) + "\"");
        // An explicit range wins, then the composition, then the selection. The choice is copied
        // out before `marked` is reset below, and it is why a commit without a range replaces the
        // preedit.
        Utf16Range at = range ? *range : marked ? *marked : selection.range;
        splice(at, inserted);
        marked.reset();
        std::size_t caret = at.start + utf16_length(inserted);
        selection = {{caret, caret}, false};
    }
    void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view inserted,
                                        std::optional<Utf16Range> selected) override {
        calls.push_back("mark " + describe(range) + " \"" + std::string(inserted) + "\" " +
                        describe(selected));
        Utf16Range at = range ? *range : marked ? *marked : selection.range;
        splice(at, inserted);
        std::size_t length = utf16_length(inserted);
        // Marking empty text removes the old composition and leaves nothing marked, which is how a
        // cancel ends.
        marked = length ? std::optional<Utf16Range>({at.start, at.start + length}) : std::nullopt;
        Utf16Range caret = selected ? *selected : Utf16Range{length, length};
        // `selected` counts from the start of the inserted text, not of the buffer, so it is
        // shifted: text marked at 1 with 3..3 puts the caret at 4.
        selection = {{at.start + caret.start, at.start + caret.end}, false};
    }
    // Pretends each UTF-16 unit is 7 px wide on a single row, which lets tests work out rectangles
    // by hand. Only the range's start matters.
    std::optional<Bounds> bounds_for_range(Utf16Range range, const Bounds& element) override {
        return Bounds{{element.left() + 7.0f * static_cast<float>(range.start), element.top()},
                      {1, element.size.height}};
    }
    std::optional<std::size_t> character_index_for_point(Point point) override {
        // Needed before the division: -1 / 7 truncates to 0 and would pass for the first
        // character.
        if (point.x < 0) return std::nullopt;
        return static_cast<std::size_t>(point.x / 7);
    }

  private:
    // Writes a missing range as "-", so the log tells it apart from an empty one such as 0..0.
    static std::string describe(std::optional<Utf16Range> range) {
        if (!range) return "-";
        return std::to_string(range->start) + ".." + std::to_string(range->end);
    }
    void splice(Utf16Range at, std::string_view inserted) {
        // Both byte offsets are taken from the old text before it is rebuilt.
        std::size_t from = utf16_to_utf8(text, at.start), to = utf16_to_utf8(text, at.end);
        text = text.substr(0, from) + std::string(inserted) + text.substr(to);
    }
};

class Ime : public ::testing::Test {
  protected:
    void SetUp() override {
        testing::gui_app();
        handler = std::make_shared<RecordingHandler>();
        bridge.set_handler(handler, {{100, 40}, {300, 24}});
    }
    std::shared_ptr<RecordingHandler> handler;
    InputMethodBridge bridge;
};

// `cursor` counts within the preedit; the attribute's length of 1 keeps the cursor visible.
void preedit(InputMethodBridge& bridge, const QString& text, int cursor) {
    bridge.input_method_event(
        QInputMethodEvent(text, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, cursor, 1)}));
}

// `from` is relative to the caret, and leaving both numbers at 0 sends the handler no range at
// all.
void commit(InputMethodBridge& bridge, const QString& text, int from = 0, int length = 0) {
    QInputMethodEvent event;
    event.setCommitString(text, from, length);
    bridge.input_method_event(event);
}

TEST_F(Ime, PreeditThenEmptyEventIsMarkThenCancel) {
    handler->text = "ab";
    handler->selection = {{1, 1}, false};
    preedit(bridge, QString::fromUtf8("日本語"), 3);
    EXPECT_EQ(handler->text, "a日本語b");
    // Each of the three characters is one UTF-16 unit but three bytes, so the mark is 1..4 and not
    // 1..10.
    EXPECT_EQ(handler->marked, (Utf16Range{1, 4}));
    EXPECT_EQ(handler->selection.range, (Utf16Range{4, 4}));
    bridge.input_method_event(QInputMethodEvent());
    EXPECT_THAT(handler->calls, ::testing::ElementsAre("mark - \"日本語\" 3..3", "mark - \"\" -"));
    EXPECT_EQ(handler->text, "ab");
    EXPECT_FALSE(handler->marked.has_value());
}

TEST_F(Ime, CommitReplacesTheComposition) {
    handler->text = "x";
    handler->selection = {{1, 1}, false};
    preedit(bridge, QString::fromUtf8("にほ"), 2);
    preedit(bridge, QString::fromUtf8("にほん"), 3);
    commit(bridge, QString::fromUtf8("日本"));
    EXPECT_THAT(handler->calls, ::testing::ElementsAre("mark - \"にほ\" 2..2", "mark - \"にほん\" 3..3",
                                                       "replace - \"日本\""));
    EXPECT_EQ(handler->text, "x日本");
    EXPECT_FALSE(handler->marked.has_value());
}

// The order matters: "a" lands first and moves the caret to 1, where "b" is then marked. Marked
// first, "b" would be replaced by the commit.
TEST_F(Ime, CommitWithANewPreeditCommitsFirst) {
    QInputMethodEvent event("b", {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, 1, 1)});
    event.setCommitString("a");
    bridge.input_method_event(event);
    EXPECT_THAT(handler->calls, ::testing::ElementsAre("replace - \"a\"", "mark - \"b\" 1..1"));
    EXPECT_EQ(handler->text, "ab");
}

// With all of "keep" selected and nothing marked, an empty mark call would fall back to the
// selection and erase it, so the bridge must make no call.
TEST_F(Ime, EmptyEventOutsideACompositionDeletesNothing) {
    handler->text = "keep";
    handler->selection = {{0, 4}, false};
    bridge.input_method_event(QInputMethodEvent());
    EXPECT_TRUE(handler->calls.empty());
    EXPECT_EQ(handler->text, "keep");
}

TEST_F(Ime, RangesFromOutsideAreOrderedAndClamped) {
    struct Case {
        int cursor_in_preedit;
        int replace_from, replace_length;
        std::string expected;
    };
    // With the caret at 2, -10 and 100 give -8..92, cut to 0..5; 1 and -3 give 3..0, turned round
    // to 0..3.
    const Case cases[] = {
        {9, 0, 0, "mark - \"ab\" 2..2"},      // cursor past the preedit
        {-4, 0, 0, "mark - \"ab\" 0..0"},     // before it
        {1, -10, 100, "replace 0..5 \"z\""},  // replacement far outside the text
        {1, 1, -3, "replace 0..3 \"z\""},     // a backwards replacement
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        handler->text = "hello";
        handler->selection = {{2, 2}, false};
        handler->marked.reset();
        // The handler is shared by all rows, so without this `front()` would still show the first
        // row's call.
        handler->calls.clear();
        if (c.replace_from == 0 && c.replace_length == 0) {
            preedit(bridge, "ab", c.cursor_in_preedit);
        } else {
            commit(bridge, "z", c.replace_from, c.replace_length);
        }
        ASSERT_FALSE(handler->calls.empty());
        EXPECT_EQ(handler->calls.front(), c.expected);
    }
}

TEST_F(Ime, ReplacementCountsFromTheCaret) {
    handler->text = "abcdef";
    handler->selection = {{4, 4}, false};
    // Caret 4 - 2 = 2 and length 2 make the range 2..4, so "cd" goes.
    commit(bridge, "X", -2, 2);  // an input method correcting the two letters before
    EXPECT_EQ(handler->text, "abXef");
}

TEST_F(Ime, QueriesAreAnsweredFromTheHandler) {
    handler->text = "a😀bc";
    // The emoji takes two units, 1..3. The selection is reversed, so the caret is its start and
    // the anchor its end.
    handler->selection = {{1, 3}, true};
    EXPECT_EQ(bridge.query(Qt::ImEnabled, {}).toBool(), true);
    EXPECT_EQ(bridge.query(Qt::ImCursorPosition, {}).toInt(), 1);
    EXPECT_EQ(bridge.query(Qt::ImAnchorPosition, {}).toInt(), 3);
    EXPECT_EQ(bridge.query(Qt::ImSurroundingText, {}).toString(), QString::fromUtf8("a😀bc"));
    EXPECT_EQ(bridge.query(Qt::ImCurrentSelection, {}).toString(), QString::fromUtf8("😀"));
    // The element's left 100 plus 7 for one unit gives 107.
    EXPECT_EQ(bridge.query(Qt::ImCursorRectangle, {}).toRectF(), QRectF(107, 40, 1, 24));
    // 30 / 7 truncates to 4; the point's index is returned in place of the caret.
    EXPECT_EQ(bridge.query(Qt::ImCursorPosition, QPointF(30, 50)).toInt(), 4) << "the index at a point";
    // The handler's missing index reaches Qt as -1.
    EXPECT_EQ(bridge.query(Qt::ImCursorPosition, QPointF(-1, 50)).toInt(), -1);

    // One event can ask several questions, and each answer must match the single query above.
    QInputMethodQueryEvent event(Qt::ImEnabled | Qt::ImCursorRectangle | Qt::ImSurroundingText);
    bridge.answer(event);
    EXPECT_TRUE(event.value(Qt::ImEnabled).toBool());
    EXPECT_EQ(event.value(Qt::ImCursorRectangle).toRectF(), QRectF(107, 40, 1, 24));
    EXPECT_EQ(event.value(Qt::ImSurroundingText).toString(), QString::fromUtf8("a😀bc"));
}

TEST(ImeBridge, WithoutAHandlerInputIsOff) {
    testing::gui_app();
    InputMethodBridge bridge;
    EXPECT_FALSE(bridge.query(Qt::ImEnabled, {}).toBool());
    EXPECT_FALSE(bridge.query(Qt::ImCursorRectangle, {}).isValid());
    commit(bridge, "lost");  // nowhere to go, and no crash
    bridge.typed("lost");
}

TEST_F(Ime, TypedTextReplacesTheSelection) {
    handler->text = "abc";
    handler->selection = {{1, 2}, false};
    bridge.typed("X");
    EXPECT_EQ(handler->text, "aXc");
    EXPECT_THAT(handler->calls, ::testing::ElementsAre("replace - \"X\""));
}

TEST(ClampRange, OrdersAndLimits) {
    EXPECT_EQ(clamp_range(5, 2, 10), (Utf16Range{2, 5}));
    EXPECT_EQ(clamp_range(-3, 20, 10), (Utf16Range{0, 10}));
    // Both ends lie past the limit, so they meet in an empty range at 10.
    EXPECT_EQ(clamp_range(12, 11, 10), (Utf16Range{10, 10}));
}

}  // namespace
}  // namespace tolvane_board::ui
