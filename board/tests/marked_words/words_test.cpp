// Marked words as tables of cases: where notes sit and the marks they make, the shown text with its
// pieces put in and its runs, the way back from a shown offset to the source, the superscript numbers
// and the spot keys.

#include "marked_words/words.hpp"

#include <gtest/gtest.h>

#include "notes/note_target.hpp"

namespace board_test {
namespace {

namespace mw = tolvane_board::marked_words;
namespace notes = tolvane_board::notes;
namespace ui = tolvane_board::ui;
using tolvane::models::TextChange;

// A draft is told from a sent note by its filled draft index, which is the note's number less one,
// so number 1 gives draft 0. Numbers must start at 1, as 0 would wrap the unsigned subtraction.
mw::Said draft(std::string phrase, std::uint64_t number, std::optional<TextChange> edit = std::nullopt) {
    return {.draft = number - 1,
            .reply = {},
            .phrase = std::move(phrase),
            .note = "n",
            .number = number,
            .edit = edit};
}
// Takes the same arguments as a draft but leaves the draft index empty. That difference is what
// turns numbers and lines grey instead of gold in the colour tests.
mw::Said sent(std::string phrase, std::uint64_t number, std::optional<TextChange> edit = std::nullopt) {
    return {.draft = std::nullopt,
            .reply = {},
            .phrase = std::move(phrase),
            .note = "n",
            .number = number,
            .edit = edit};
}
TextChange strike() {
    return {TextChange::Kind::Strike};
}
TextChange rewrite(std::string words) {
    return {TextChange::Kind::Rewrite, std::move(words)};
}

// The base style for text that brings no runs of its own. Tests compare the font, its weight 400
// and the colour of unmarked runs with this one value, so a change here also changes what they
// expect.
const mw::TextSet SET{ui::Font{ui::FontFamily(ui::TEXT_SERIF_FAMILY), 400, false}, ui::Color::rgb(0xa9a79f),
                      17, 27};

// Runs the whole path: marks_of finds the marks, then shown puts the pieces into the text. Only
// the string comes back, so cases built on this helper say nothing about colours or lines. Without
// an earlier text no revision is marked.
std::string shown_text(std::string_view text, const std::vector<mw::Said>& said,
                       std::optional<std::string> earlier = std::nullopt) {
    return mw::shown(text, std::nullopt, SET, mw::marks_of(text, said, earlier)).text;
}

TEST(MarkedWords, NotesSitOnTheFirstOccurrenceAndGroupTheirNumbersByEnd) {
    struct Case {
        std::string name;
        std::string text;
        std::vector<mw::Said> said;
        std::string shown;
    };
    // Numbers are compared as exact characters. Notes 1 and 2 on one phrase are parted by a thin
    // space, while the single note 12 is two superscript digits with nothing between, so a reader
    // can tell them apart.
    std::vector<Case> cases = {
        {"no notes", "Add a cart", {}, "Add a cart"},
        {"one comment", "Add a cart", {draft("a cart", 1)}, "Add a cart\u00B9"},
        {"two notes on one phrase, a thin space between",
         "Add a cart",
         {sent("cart", 1), draft("cart", 2)},
         "Add a cart\u00B9\u2009\u00B2"},
        {"the first of two occurrences", "cart and cart", {sent("cart", 3)}, "cart\u00B3 and cart"},
        {"a phrase no longer in the text marks nothing", "Add a cart", {draft("basket", 1)}, "Add a cart"},
        {"an empty phrase marks nothing", "Add a cart", {draft("", 1)}, "Add a cart"},
        {"a rewrite shows what is put, then the number",
         "a slow car",
         {draft("slow", 1, rewrite("fast"))},
         "a slow fast\u00B9 car"},
        {"a strike keeps the words", "a slow car", {draft("slow", 12, strike())}, "a slow\u00B9\u00B2 car"},
    };
    for (const auto& c : cases) EXPECT_EQ(shown_text(c.text, c.said), c.shown) << c.name;

    // With an earlier revision, the removed words come first at their offset.
    EXPECT_EQ(shown_text("a fast car", {draft("car", 1, rewrite("bike"))}, "a slow car"),
              "a slow fast car bike\u00B9");
    // At one offset: the removed words, then the rewrite's, then the numbers.
    EXPECT_EQ(shown_text("go", {draft("go", 1, rewrite("went"))}, "go slow"), "go slow  went\u00B9");
}

// Both notes on "cart" end at byte 6, so they share one piece of numbers with a single colour. One
// draft in the group is enough to make it gold, even when a sent note comes first in the list.
TEST(MarkedWords, NumbersAreGoldWhenAnyNoteOfTheGroupIsADraft) {
    struct Case {
        std::vector<mw::Said> said;
        ui::Color colour;
    };
    std::vector<Case> cases = {
        {{sent("cart", 1)}, mw::SENT_GREY},
        {{sent("cart", 1), draft("cart", 2)}, mw::DRAFT_GOLD},
        {{draft("cart", 1)}, mw::DRAFT_GOLD},
    };
    // The size is asserted before puts[0] is read, since an empty list would make that access
    // invalid.
    for (const auto& c : cases) {
        auto marks = mw::marks_of("a cart", c.said);
        ASSERT_EQ(marks.puts.size(), 1u);
        EXPECT_EQ(marks.puts[0].put.kind, mw::Put::Kind::Numbers);
        EXPECT_EQ(marks.puts[0].put.colour, c.colour);
        EXPECT_EQ(marks.puts[0].offset, 6u);
    }
}

TEST(MarkedWords, RunsCarryEachMarkAndOverlapsCarryBoth) {
    // "a slow red car": comment on "slow red" (draft), strike "red car" (sent).
    std::string text = "a slow red car";
    // The comment covers bytes 2 to 10 and the strike bytes 7 to 14, so they share "red" at 7 to
    // 10. Each number goes in where its own phrase ends: the first at 10, inside the struck words,
    // the second at 14.
    auto marks = mw::marks_of(text, std::vector{draft("slow red", 1), sent("red car", 2, strike())});
    auto s = mw::shown(text, std::nullopt, SET, marks);
    // Pieces: "a ", "slow ", "red", "¹", " car", "²".
    std::vector<std::string> pieces;
    // Run lengths are bytes of the shown text, put-in pieces included, so adding them up gives
    // where each run starts. A superscript such as "¹" counts as two.
    std::size_t at = 0;
    for (const auto& r : s.runs) {
        pieces.push_back(s.text.substr(at, r.len));
        at += r.len;
    }
    // This has to stop the test on a mismatch, because the checks below index runs up to 5 by
    // their place in this list.
    ASSERT_EQ(pieces, (std::vector<std::string>{"a ", "slow ", "red", "\u00B9", " car", "\u00B2"}));
    const auto& plain = s.runs[0];
    EXPECT_EQ(plain.color, SET.colour);
    EXPECT_FALSE(plain.underline.present());
    EXPECT_FALSE(plain.strikethrough.present());
    const auto& commented = s.runs[1];
    EXPECT_EQ(commented.underline.thickness, 1.5f);
    EXPECT_EQ(commented.underline.color, mw::DRAFT_GOLD.with_alpha(0.6f));
    EXPECT_FALSE(commented.strikethrough.present());
    // Each mark brings its own part to the overlap: the underline comes from the draft comment,
    // while the text colour and the strike line come from the sent strike and so are grey, not
    // gold.
    const auto& both = s.runs[2];
    EXPECT_EQ(both.color, mw::SENT_GREY);
    EXPECT_EQ(both.strikethrough.color, mw::SENT_GREY.with_alpha(0.9f));
    EXPECT_TRUE(both.underline.present());
    // The comment ended at byte 10, before " car", so only the strike goes on after the number.
    const auto& struck = s.runs[4];
    EXPECT_TRUE(struck.strikethrough.present());
    EXPECT_FALSE(struck.underline.present());
    EXPECT_EQ(s.runs[3].font.weight, 600);
    EXPECT_EQ(s.runs[3].color, mw::DRAFT_GOLD);
    EXPECT_EQ(s.runs[5].color, mw::SENT_GREY);
}

TEST(MarkedWords, ATextWithNothingOnItShowsAsItIsInOneRunOfTheSet) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::vector<ui::TextRun>> runs;
        std::vector<mw::Said> said;
    };
    // An empty list of runs must act like no list at all: the set's style still covers the text. A
    // note whose phrase is not found must not split the run either.
    const std::vector<Case> cases = {
        {"a plain text", "a slow red car", std::nullopt, {}},
        {"an empty list of runs", "a slow red car", std::vector<ui::TextRun>{}, {}},
        {"a note on words it does not hold", "a slow red car", std::nullopt, {draft("blue", 1)}},
        {"words past ASCII", "naïve café", std::nullopt, {}},
        {"no text", "", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto s = mw::shown(c.text, c.runs, SET, mw::marks_of(c.text, c.said));
        EXPECT_EQ(s.text, c.text);
        EXPECT_TRUE(s.insertions.empty());
        // An empty text has no runs at all rather than one of length 0, so the loop moves on
        // before runs[0] is read.
        ASSERT_EQ(s.runs.size(), c.text.empty() ? 0u : 1u);
        if (c.text.empty()) continue;
        const ui::TextRun& run = s.runs[0];
        // The length is in bytes, not characters: "naïve café" has 10 characters but its run is 12
        // long.
        EXPECT_EQ(run.len, c.text.size());
        EXPECT_EQ(run.font, SET.font);
        EXPECT_EQ(run.color, SET.colour);
        EXPECT_FALSE(run.underline.present());
        EXPECT_FALSE(run.strikethrough.present());
        EXPECT_FALSE(run.background.has_value());
    }
}

TEST(MarkedWords, RevisionStrikesTheOldWordBeforeTheNewOneWithSpacesOnlyBetweenWords) {
    struct Case {
        std::string earlier, newer, shown;
    };
    // The cases put the changed word in the middle, at the start and at the end of the text. At
    // the end neither word has a space after it, yet "slow" and "fast" must still come out apart.
    std::vector<Case> cases = {
        {"a slow car", "a fast car", "a slow fast car"},
        {"slow car", "fast car", "slow fast car"},
        {"a car", "a car", "a car"},
        {"a car, slow", "a car, fast", "a car, slow fast"},
    };
    for (const auto& c : cases) {
        std::vector<ui::ByteRange> inserted;
        std::vector<mw::Piece> puts;
        // The inserted ranges and the puts are both offsets into the newer text, which is why
        // shown gets c.newer below. The removed words exist only in the puts.
        mw::revision(c.earlier, c.newer, inserted, puts);
        mw::WordMarks marks;
        marks.inserted = inserted;
        marks.puts = puts;
        EXPECT_EQ(mw::shown(c.newer, std::nullopt, SET, marks).text, c.shown)
            << c.earlier << " → " << c.newer;
    }
    std::vector<ui::ByteRange> inserted;
    std::vector<mw::Piece> puts;
    mw::revision("a slow car", "a fast car", inserted, puts);
    ASSERT_EQ(inserted.size(), 1u);
    // The end of a range is exclusive and the inserted word takes its following space along: bytes
    // 2 to 7 of "a fast car".
    EXPECT_EQ(std::string("a fast car").substr(inserted[0].start, inserted[0].end - inserted[0].start),
              "fast ");
    mw::WordMarks marks;
    marks.puts = puts;
    marks.inserted = inserted;
    // The shown text is "a slow fast car", so run 1 is the removed "slow " with a blue strike and
    // run 2 the inserted "fast " on a blue tint.
    auto s = mw::shown("a fast car", std::nullopt, SET, marks);
    EXPECT_EQ(s.runs[1].strikethrough.color, mw::REVISION_BLUE.with_alpha(0.9f));
    EXPECT_EQ(s.runs[2].background, mw::REVISION_BLUE.with_alpha(0.12f));
}

TEST(MarkedWords, BoundariesInsideACharacterAreDropped) {
    // "é" is two bytes; a selection that ends inside it keeps the character whole.
    std::string text = "caf\xC3\xA9 ok";
    mw::WordMarks marks;
    // The "é" takes bytes 3 and 4, so an end at 4 falls between them. Cutting there would leave a
    // run with half a character, which is not valid UTF-8.
    marks.selection = ui::ByteRange{0, 4};
    auto s = mw::shown(text, std::nullopt, SET, marks);
    EXPECT_EQ(s.text, text);
    for (const auto& r : s.runs) EXPECT_NE(r.len, 4u);
    std::size_t at = 0;
    for (const auto& r : s.runs) {
        at += r.len;
        // A byte whose top two bits are 10 continues a character, as 0xA9 does here. No run may
        // end just before one; ending at the end of the text is fine.
        EXPECT_TRUE(at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80);
    }
}

TEST(MarkedWords, SelectionAndRunsFromTheCaller) {
    std::string text = "bold rest";
    ui::TextRun bold;
    // The caller's run covers only "bold", and the selection goes from 2 to 7, across its end.
    // Cuts at 2, 4 and 7 therefore make four runs, and the background has to carry on over the
    // change of font.
    bold.len = 4;
    bold.font = ui::Font{ui::FontFamily(ui::TEXT_SERIF_FAMILY), 500, false};
    bold.color = ui::Color::rgb(0xffffff);
    mw::WordMarks marks;
    marks.selection = ui::ByteRange{2, 7};
    auto s = mw::shown(text, std::vector{bold}, SET, marks);
    ASSERT_EQ(s.runs.size(), 4u);  // "bo", "ld", " re", "st"
    EXPECT_EQ(s.runs[0].font.weight, 500);
    EXPECT_FALSE(s.runs[0].background.has_value());
    EXPECT_EQ(s.runs[1].font.weight, 500);
    EXPECT_EQ(s.runs[1].background, mw::REVISION_BLUE.with_alpha(61.0f / 255.0f));
    EXPECT_EQ(s.runs[2].font.weight, 400);  // past the caller's runs: the set's font
    EXPECT_EQ(s.runs[2].background, mw::REVISION_BLUE.with_alpha(61.0f / 255.0f));
    EXPECT_FALSE(s.runs[3].background.has_value());
}

TEST(MarkedWords, APointerMapsBackToTheSourceOffset) {
    // "a slow" + " fast" (rewrite, 5 bytes at display 6) + "¹" (2 bytes at 11) + " car".
    std::string text = "a slow car";
    auto s = mw::shown(text, std::nullopt, SET,
                       mw::marks_of(text, std::vector{draft("slow", 1, rewrite("fast"))}));
    ASSERT_EQ(s.text, "a slow fast\u00B9 car");
    // Each insertion holds its start in the shown text, its offset in the source and its length in
    // bytes. Both sit at source offset 6, the end of "slow", but the second starts at 11 because
    // the first already added 5.
    ASSERT_EQ(s.insertions, (std::vector<mw::Insertion>{{6, 6, 5}, {11, 6, 2}}));
    struct Case {
        std::size_t index, source;
    };
    // Offset 14 is the "c" of "car" in the shown text; less 5 and 2 it is 7, its place in the
    // source. Offset 40 would give 33 and is held to the length, 10.
    std::vector<Case> cases = {
        {0, 0},   {3, 3},  {6, 6},    // up to the phrase's end
        {7, 6},   {10, 6},            // inside the rewrite's words: the phrase's end
        {11, 6},  {12, 6},            // inside the numbers
        {13, 6},  {14, 7}, {17, 10},  // after both pieces: less their 7 bytes
        {40, 10},                     // capped at the length
    };
    for (const auto& c : cases)
        EXPECT_EQ(mw::source_offset(s.insertions, c.index, text.size()), c.source) << c.index;
}

TEST(MarkedWords, SuperscriptsAndSpotKeys) {
    struct Sup {
        std::uint64_t n;
        std::string text;
    };
    // The cases use all ten digits between them. This matters because superscript 1, 2 and 3 lie
    // apart from the others in Unicode, so adding a digit to one base character would be wrong.
    // Zero still gives a digit.
    for (const auto& c : std::vector<Sup>{{0, "\u2070"},
                                          {12, "\u00B9\u00B2"},
                                          {105, "\u00B9\u2070\u2075"},
                                          {3456789, "\u00B3\u2074\u2075\u2076\u2077\u2078\u2079"}})
        EXPECT_EQ(mw::superscript(c.n), c.text) << c.n;

    using K = notes::Spot::Kind;
    struct Key {
        notes::Spot spot;
        std::string key;
    };
    // The two summaries have keys without a number; the other kinds end in a hyphen and their
    // number, and 0 is written out.
    std::vector<Key> keys = {{{K::Summary, 0}, "summary"},
                             {{K::BuildSummary, 0}, "build"},
                             {{K::Demonstration, 2}, "show-2"},
                             {{K::Caption, 0}, "caption-0"},
                             {{K::TextCaption, 4}, "text-caption-4"},
                             {{K::Suggestion, 7}, "suggestion-7"},
                             {{K::DesignNote, 3}, "design-note-3"},
                             {{K::Entry, 11}, "entry-11"},
                             {{K::Details, 0}, "details-0"}};
    // Checked both ways, so a key made from a spot leads back to an equal spot.
    for (const auto& k : keys) {
        EXPECT_EQ(tolvane_board::notes::spot_key(k.spot), k.key);
        EXPECT_EQ(mw::spot_of_key(k.key), k.spot) << k.key;
    }
    // Refused are an unknown prefix even with a valid number, a known prefix with its number
    // missing or not made of digits, and words that name no spot.
    for (std::string_view other : {"decision-1", "entry-", "entry-x", "composer", ""})
        EXPECT_FALSE(mw::spot_of_key(other).has_value()) << other;
}

}  // namespace
}  // namespace board_test
