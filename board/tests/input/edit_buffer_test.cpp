/*
 * Checks the text model beneath the inputs without a window: cluster boundaries, replacement, line
 * ends and the conversion between byte and UTF-16 ranges. Each table case builds a fresh
 * EditBuffer, sets its selection or marked range directly where needed, and calls one operation or
 * a pair of queries. Offsets are UTF-8 bytes unless they are called units. Offsets past the end or
 * inside a character are part of the contract, and are moved to a valid place instead of being
 * refused.
 */
#include "input/edit_buffer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tolvane_board::edit_buffer {
namespace {

// Pieces of text whose bytes the cases count on.
const std::string ACUTE = "\xcc\x81";  // U+0301, 2 bytes
// Three emoji of 4 bytes with two joiners of 3 between them: 4 + 3 + 4 + 3 + 4 bytes that count as
// one cluster.
const std::string FAMILY = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";  // 18
const std::string FLAG_JP = "\xf0\x9f\x87\xaf\xf0\x9f\x87\xb5";          // two regional indicators, 8
const std::string FLAG_FR = "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7";          // 8
const std::string HANGUL_JAMO = "\xe1\x84\x92\xe1\x85\xa1\xe1\x86\xab";  // L V T jamo, 9
const std::string GRIN = "\xf0\x9f\x98\x80";                             // U+1F600, 4 bytes, 2 units

TEST(EditBuffer, MakeStoresTheTextAsGivenWithTheCaretAtItsEnd) {
    // The carriage return and line feeds survive although the buffer is single-line: the newline
    // rule belongs to replace(), not to make(). The caret at 5 counts both characters of the pair.
    EditBuffer buffer = EditBuffer::make("a\r\nb\n", false);
    EXPECT_EQ(buffer.text, "a\r\nb\n");
    EXPECT_EQ(buffer.selected_range, (ByteRange{5, 5}));
    EXPECT_FALSE(buffer.selection_reversed);
    EXPECT_FALSE(buffer.marked_range);
    EXPECT_FALSE(buffer.multiline);
    EXPECT_TRUE(EditBuffer::make("", true).multiline);
}

TEST(EditBuffer, BoundariesFollowGraphemeClusters) {
    // Both neighbours are asked from the same offset. At either end of the text the boundary stays
    // put, and an offset past the end counts as the end: 9 in "abc" gives 3 and 2. From inside a
    // cluster, next goes to its end and previous to its start, so offset 1 in the 3 bytes of e and
    // its accent gives 3 and 0.
    struct Case {
        const char* name;
        std::string text;
        std::size_t offset;
        std::size_t next;
        std::size_t previous;
    };
    // clang-format off
    const Case cases[] = {
        {"empty text", "", 0, 0, 0},
        {"start of plain text", "abc", 0, 1, 0},
        {"end of plain text", "abc", 3, 3, 2},
        {"past the end", "abc", 9, 3, 2},
        {"before a combining sequence", "e" + ACUTE + "x", 0, 3, 0},
        {"after a combining sequence", "e" + ACUTE + "x", 3, 4, 0},
        {"inside a combining sequence", "e" + ACUTE + "x", 1, 3, 0},
        {"inside it, further on", "e" + ACUTE + "x", 2, 3, 0},
        {"a family joined by zero-width joiners", "a" + FAMILY + "b", 1, 19, 0},
        {"after the family", "a" + FAMILY + "b", 19, 20, 1},
        {"a flag is a pair of regional indicators", FLAG_JP + FLAG_FR, 0, 8, 0},
        {"between two flags", FLAG_JP + FLAG_FR, 8, 16, 0},
        {"after two flags", FLAG_JP + FLAG_FR, 16, 16, 8},
        {"a syllable of conjoining jamo", HANGUL_JAMO + "x", 0, 9, 0},
        {"after the syllable", HANGUL_JAMO + "x", 9, 10, 0},
        {"carriage return and line feed are one", "a\r\nb", 1, 3, 0},
        {"after the pair", "a\r\nb", 3, 4, 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditBuffer buffer = EditBuffer::make(c.text, false);
        EXPECT_EQ(buffer.next_boundary(c.offset), c.next);
        EXPECT_EQ(buffer.previous_boundary(c.offset), c.previous);
    }
}

TEST(EditBuffer, ReplaceAppliesTheNewlineRuleAndLeavesTheCaretAfterTheInsertedText) {
    // The text replaced is the given range if there is one, else the marked range, else the
    // selection. With "abcXYZ" marked at 3 to 6 and a selected, inserting q gives "abcq"; a given
    // range of 0 to 1 instead removes a and leaves XYZ in place as ordinary text. The caret is
    // counted after the newline rule: "a\r\nb" puts it at 4 in one line, where two spaces go in,
    // and at 3 in several, where the carriage return is dropped.
    struct Case {
        const char* name;
        std::string text;
        ByteRange selection;
        bool reversed;
        std::optional<ByteRange> marked;
        bool multiline;
        std::optional<ByteRange> range;
        std::string inserted;
        std::string expected;
        std::size_t caret;
    };
    // clang-format off
    const Case cases[] = {
        {"single-line: each line end character is a space",
         "", {0, 0}, false, {}, false, {}, "a\r\nb", "a  b", 4},
        {"multi-line: carriage returns go, line feeds stay",
         "", {0, 0}, false, {}, true, {}, "a\r\nb", "a\nb", 3},
        {"multi-line: a lone carriage return is dropped", "", {0, 0}, false, {}, true, {}, "a\rb", "ab", 2},
        {"other line separators stay",
         "", {0, 0}, false, {}, false, {}, "a\xe2\x80\xa8" "b", "a\xe2\x80\xa8" "b", 5},
        {"the selection, without a composition", "abcd", {1, 3}, false, {}, false, {}, "X", "aXd", 2},
        {"nothing over a selection deletes it", "abcd", {1, 3}, true, {}, false, {}, "", "ad", 1},
        {"the composition rather than the selection",
         "abcXYZ", {0, 1}, false, ByteRange{3, 6}, false, {}, "q",
         "abcq", 4},
        {"a given range over the composition",
         "abcXYZ", {6, 6}, false, ByteRange{3, 6}, false, ByteRange{0, 1},
         "", "bcXYZ", 0},
        {"inserting at a caret", "ac", {1, 1}, false, {}, false, {}, "b", "abc", 2},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditBuffer buffer = EditBuffer::make(c.text, c.multiline);
        // Set directly to build the state that replace() starts from, including a selection and a
        // composition at once.
        buffer.selected_range = c.selection;
        buffer.selection_reversed = c.reversed;
        buffer.marked_range = c.marked;
        buffer.replace(c.range, c.inserted);
        EXPECT_EQ(buffer.text, c.expected);
        EXPECT_EQ(buffer.selected_range, (ByteRange{c.caret, c.caret}));
        EXPECT_FALSE(buffer.selection_reversed);
        EXPECT_FALSE(buffer.marked_range) << "any replacement ends the composition";
    }
}

TEST(EditBuffer, ReplaceKeepsCharactersWholeForRangesNoCallerMakes) {
    EditBuffer buffer = EditBuffer::make("a" + GRIN + "b", false);
    // The text has 6 bytes, so 99 becomes 6, and 2 moves forward to 5, the end of the emoji. In
    // order that is 5 to 6, which is b; the caret then follows X at 6.
    buffer.replace(ByteRange{99, 2}, "X");  // reversed, past the end, and inside the emoji
    EXPECT_EQ(buffer.text, "a" + GRIN + "X");
    EXPECT_EQ(buffer.selected_range, (ByteRange{6, 6}));
}

TEST(EditBuffer, LineEndIsTheNextLineFeedFromTheActiveEnd) {
    // The active end is the selection's end, or its start when reversed. In "ab\ncd", 1 to 4 gives
    // 2 when reversed, since the search starts at 1, while 0 to 4 forward gives 5, the end of the
    // text. A caret already on the line feed at 2 stays there.
    struct Case {
        ByteRange selection;
        bool reversed;
        std::size_t expected;
    };
    // clang-format off
    const Case cases[] = {
        {{1, 1}, false, 2}, {{2, 2}, false, 2}, {{3, 3}, false, 5}, {{4, 4}, false, 5},
        {{5, 5}, false, 5}, {{0, 4}, false, 5}, {{1, 4}, true, 2},
    };
    // clang-format on
    for (const Case& c : cases) {
        // These cases have no name, so the trace prints the selection itself.
        SCOPED_TRACE(testing::Message()
                     << c.selection.start << ".." << c.selection.end << " reversed " << c.reversed);
        EditBuffer buffer = EditBuffer::make("ab\ncd", true);
        buffer.selected_range = c.selection;
        buffer.selection_reversed = c.reversed;
        EXPECT_EQ(buffer.line_end(), c.expected);
    }
}

TEST(EditBuffer, RangesConvertToAndFromUtf16OnCharacterBoundaries) {
    // Serves both tables: bytes is the input and units the expected value in the first, the other
    // way round in the second. An offset inside the emoji moves to its end in either direction, so
    // byte 2 gives unit 3 and unit 2 gives byte 5. The literals with a stray byte are split before
    // b because a hex escape would take that letter as another digit.
    struct Case {
        const char* name;
        std::string text;
        ByteRange bytes;
        ui::Utf16Range units;
    };
    // The text is a, U+1F600, b: bytes 0, 1-4, 5; units 0, 1-2, 3.
    // clang-format off
    const Case to_utf16[] = {
        {"whole text", "a" + GRIN + "b", {0, 6}, {0, 4}},
        {"inside the emoji counts all of it", "a" + GRIN + "b", {2, 2}, {3, 3}},
        {"after the emoji", "a" + GRIN + "b", {5, 6}, {3, 4}},
        {"past the end", "a" + GRIN + "b", {1, 40}, {1, 4}},
        {"empty text", "", {3, 7}, {0, 0}},
        {"a stray byte is one unit", "a\xff" "b", {2, 3}, {2, 3}},
    };
    // clang-format on
    for (const Case& c : to_utf16) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(EditBuffer::make(c.text, false).range_to_utf16(c.bytes), c.units);
    }
    // clang-format off
    const Case from_utf16[] = {
        {"between the surrogates", "a" + GRIN + "b", {5, 5}, {2, 2}},
        {"past the end", "a" + GRIN + "b", {0, 6}, {0, 99}},
        {"the emoji", "a" + GRIN + "b", {1, 5}, {1, 3}},
        {"empty text", "", {0, 0}, {2, 5}},
        {"a stray byte is one unit", "a\xff" "b", {2, 3}, {2, 3}},
    };
    // clang-format on
    for (const Case& c : from_utf16) {
        SCOPED_TRACE(c.name);
        // Ends past the text are cut to its length: units 0 to 99 become bytes 0 to 6, and in an
        // empty text both ends become 0.
        EXPECT_EQ(EditBuffer::make(c.text, false).range_from_utf16(c.units), c.bytes);
    }
}

}  // namespace
}  // namespace tolvane_board::edit_buffer
