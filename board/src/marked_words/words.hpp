#pragma once
// Marked words: one text of a task (the plan's summary, an entry's text or details, the build summary,
// a caption, ...) drawn as one styled text that shows, inside the words, the user's notes on them
// (commented words underlined, struck words struck, a rewrite's words put in after the struck phrase),
// the raised numbers of the notes after each phrase, the word changes since an earlier revision, and the
// phrase being marked with the mouse; once a phrase is marked, the phrase tools under the text.
//
//     auto block = marked_words::words(phrase, notes::Spot::entry(2), text, std::nullopt, set, said,
//                                      earlier, markable, actions);
//
// Offsets are byte offsets into the text's UTF-8; ranges are half-open. Marks never split a character.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/item.hpp"
#include "notes/composer.hpp"
#include "notes/note_target.hpp"
#include "ui/color.hpp"
#include "ui/element.hpp"
#include "ui/interactive_text.hpp"
#include "ui/text.hpp"

namespace tolvane_board::marked_words {

inline constexpr ui::Color DRAFT_GOLD = ui::Color::rgb(0xdec184);
inline constexpr ui::Color SENT_GREY = ui::Color::rgb(0x878a98);
inline constexpr ui::Color REVISION_BLUE = ui::Color::rgb(0x74ade8);

// The typeface of a text block.
struct TextSet {
    ui::Font font;
    ui::Color colour;
    float size = 16;
    float line_height = 24;
};

// The agent's reply to a sent comment: what it answered, or why it skipped the comment.
struct Reply {
    enum class Kind { Answered, Skipped };
    Kind kind = Kind::Answered;
    std::string text;
    bool operator==(const Reply&) const = default;
};

// One note on words of a spot: a draft (still in the batch, with its index there) or a sent comment.
struct Said {
    std::optional<std::size_t> draft;
    std::optional<Reply> reply;
    std::string phrase;
    std::string note;
    std::uint64_t number = 0;
    std::optional<tolvane::models::TextChange> edit;
    bool operator==(const Said&) const = default;
};

// How a piece that is not part of the source text is put into the shown text.
struct Put {
    enum class Kind { Rewrite, Removed, Numbers };
    Kind kind = Kind::Removed;
    ui::Color colour = REVISION_BLUE;  // Rewrite and Numbers
    bool operator==(const Put&) const = default;
};

struct Piece {
    std::size_t offset = 0;
    std::string words;
    Put put;
    bool operator==(const Piece&) const = default;
};

struct ColouredRange {
    ui::ByteRange range;
    ui::Color colour;
    bool operator==(const ColouredRange&) const = default;
};

// Everything drawn on top of a text.
struct WordMarks {
    std::optional<ui::ByteRange> selection;
    std::vector<ColouredRange> commented;
    std::vector<ColouredRange> struck;
    std::vector<Piece> puts;
    std::vector<ui::ByteRange> inserted;
};

// A piece put into the shown text: where it starts there, the source offset it stands at, its length.
struct Insertion {
    std::size_t display_start = 0;
    std::size_t offset = 0;
    std::size_t length = 0;
    bool operator==(const Insertion&) const = default;
};

// The text as shown: the source with the pieces put in, its styled runs, and where the pieces went.
struct Shown {
    std::string text;
    std::vector<ui::TextRun> runs;
    std::vector<Insertion> insertions;
};

// Where a note sits: the first exact occurrence of its phrase; none for an empty or absent phrase.
std::optional<ui::ByteRange> sits(std::string_view text, std::string_view phrase);

// The marks of the notes on a text (and the word changes since `earlier`, first), without the selection.
WordMarks marks_of(std::string_view text, std::span<const Said> said,
                   const std::optional<std::string>& earlier = std::nullopt);

// Appends the word changes from `earlier` to `newer`: the inserted ranges, and the removed words as pieces
// where they were taken out.
void revision(std::string_view earlier, std::string_view newer, std::vector<ui::ByteRange>& inserted,
              std::vector<Piece>& puts);

// The styling: the source text with its marks and pieces, as one run list. `runs`, when given, style the
// text from its start; the rest is in the set's font and colour.
Shown shown(std::string_view text, const std::optional<std::vector<ui::TextRun>>& runs, const TextSet& set,
            const WordMarks& marks);

// The source offset of a boundary in the shown text: inside a piece, the piece's offset; else the index less
// the pieces that end at or before it; at most `length`.
std::size_t source_offset(std::span<const Insertion> insertions, std::size_t index, std::size_t length);

// The spot whose key (`notes::spot_key`) the text is: "summary", "entry-3", "design-note-2", ...;
// none for any other text.
std::optional<notes::Spot> spot_of_key(std::string_view key);

// The note numbers as superscript digits: 12 gives "¹²".
std::string superscript(std::uint64_t n);

// What the mouse and the phrase tools do with marked words: start marking at a source offset of a spot's
// text (the press's click count: the second press of a double click marks the word there), follow the
// held mouse to another, let go (a phrase of no words is dropped), write a note on the marked phrase (a
// comment, or the words to put in its place), strike it, and write a note on a whole spot.
struct Actions {
    ui::Handler<void(const notes::Spot&, std::size_t at, int clicks)> mark_from;
    ui::Handler<void(const notes::Spot&, std::size_t at)> extend_phrase;
    ui::Handler<void()> let_go;
    ui::Handler<void(bool rewrite, ui::Window&)> note_on_phrase;
    ui::Handler<void()> strike_phrase;
    ui::Handler<void(const notes::Spot&, ui::Window&)> note_on_spot;
};

// The styled text element; with a spot it takes the mouse to mark phrases through `actions`.
ui::AnyElement marked(std::string_view text, const std::optional<std::vector<ui::TextRun>>& runs,
                      const TextSet& set, const WordMarks& marks, const std::optional<notes::Spot>& spot,
                      const Actions& actions);

// A text with its notes, its revision and the phrase being marked (`phrase`, the one the board holds);
// the phrase tools under it once a phrase is marked in it.
ui::AnyElement words(const std::optional<notes::Phrase>& phrase, const notes::Spot& spot,
                     std::string_view text, const std::optional<std::vector<ui::TextRun>>& runs,
                     const TextSet& set, std::span<const Said> said,
                     const std::optional<std::string>& earlier, bool markable, const Actions& actions);

// A text shown as a revision of an earlier one: inserted words highlighted, removed ones struck.
ui::AnyElement redlined(std::string_view newer, std::string_view earlier, const TextSet& set);

// A row of note numbers, each in its own colour: "3,4,7".
ui::AnyElement numbers_after(const std::vector<std::pair<std::uint64_t, ui::Color>>& numbers);

// The round comment control at a block's top right, shown while the block's hover group is hovered.
ui::AnyElement comment_here(const notes::Spot& spot, std::string group, bool wide, bool busy,
                            const Actions& actions);
// The gold rule in the gutter beside a hovered block.
ui::AnyElement hover_rule(std::string group);

}  // namespace tolvane_board::marked_words
