#pragma once
// The small markdown dialect of every text agents and users write, and task mentions: a task's short id in
// a text is shown as the task's stage icon and title, and the shown form reads back as the short id.
//
//     markdown::set_mentions(snapshot.mentions);            // on the UI thread, before rendering
//     auto blocks = markdown::parse("see 1a2b3c4d.");       // "see ", the icon, the title, "."
//     markdown::as_written(shown_text);                      // the short id again

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "markdown/mention.hpp"
#include "models/ids.hpp"
#include "models/stage.hpp"

namespace tolvane_board::markdown {

struct Span {
    std::string text;
    bool strong = false;
    bool emphasis = false;
    bool strikethrough = false;
    bool code = false;
    bool link = false;
    std::optional<tolvane::models::TaskId> mention = {};
    std::optional<tolvane::models::TaskStage> icon = {};

    bool same_look(const Span& other) const;
    bool operator==(const Span&) const = default;
};

struct Block;
using Blocks = std::vector<Block>;

// Whether a paragraph's or heading's spans hold a word too long to stay whole in a column, once someone
// has worked it out: the parses the shared cache keeps carry the answer, so a row built again from one
// doesn't ask it again; blocks made otherwise leave it unknown and are asked where they are drawn. What
// counts as too long is the drawing's business (markdown/render.hpp), not the parser's.
enum class LongWords : std::uint8_t { Unknown, None, Some };

// Two blocks are the same for the same spans, whether or not their answer is known.
struct Paragraph {
    std::vector<Span> spans;
    LongWords long_words = LongWords::Unknown;
    bool operator==(const Paragraph& other) const { return spans == other.spans; }
};
struct Heading {
    std::vector<Span> spans;
    LongWords long_words = LongWords::Unknown;
    bool operator==(const Heading& other) const { return spans == other.spans; }
};
// Lists and quotes are copied, compared and taken apart level by level, not by calling themselves per
// level, so a deep tree never takes the stack with it.
struct List {
    std::optional<std::uint64_t> start;  // none: a bullet list
    std::vector<Blocks> items;

    List() = default;
    List(std::optional<std::uint64_t> s, std::vector<Blocks> i) : start(s), items(std::move(i)) {}
    List(const List& other);
    List(List&&) noexcept = default;
    List& operator=(const List& other);
    List& operator=(List&&) noexcept = default;
    ~List();
    bool operator==(const List&) const;
};
struct Quote {
    Blocks blocks;

    Quote() = default;
    explicit Quote(Blocks b) : blocks(std::move(b)) {}
    Quote(const Quote& other);
    Quote(Quote&&) noexcept = default;
    Quote& operator=(const Quote& other);
    Quote& operator=(Quote&&) noexcept = default;
    ~Quote();
    bool operator==(const Quote&) const;
};
struct Code {
    std::string lang;
    std::string code;
    bool operator==(const Code&) const = default;
};
struct Rule {
    bool operator==(const Rule&) const = default;
};

struct Block {
    std::variant<Paragraph, Heading, List, Quote, Code, Rule> value;
    bool operator==(const Block&) const = default;
};

// The private-use character of a stage's icon, as UTF-8.
std::string_view stage_icon(tolvane::models::TaskStage stage);

// How deep quotes and lists nest in parsed blocks: the blocks of deeper ones join the deepest kept level.
inline constexpr std::size_t MAX_NESTING = 16;
// How much of a text the parser is given; what follows is kept as written.
inline constexpr std::size_t PARSED_BYTES = 64 * 1024;

// Mentions by short id, as a thread's table holds them. A table is never changed once made, so a parse on
// another thread can share the UI thread's.
using MentionTable = std::map<std::string, Mention, std::less<>>;

// A text as parsed: the blocks of its first part, at most `PARSED_BYTES`, and the rest as written.
struct Parsed {
    Blocks blocks;
    std::string rest;
};

// The text parsed against `mentions`, the parser given a bounded part of it.
Parsed parse_bounded(std::string_view text, const MentionTable& mentions);
// The length of the part of `text` the parser is given: all of it when short, else up to a line end (or a
// character's start) within `PARSED_BYTES`.
std::size_t parsed_length(std::string_view text);

// Whether a line of plain text is made a paragraph without the parser, as the parser would make it (on
// unless a test compares the two).
void set_plain_lines(bool on);

// The blocks of a text against the calling thread's mentions; a bounded text's rest is one more
// paragraph, as written.
Blocks parse(std::string_view text);
// The text's inline content as one line of spans, and the spans when the text is exactly one paragraph:
// through the shared cache of parses (markdown/cache.hpp), so a text drawn every frame is parsed once.
std::vector<Span> inline_spans(std::string_view text);
std::optional<std::vector<Span>> one_paragraph(std::string_view text);
// The same of a parse at hand.
std::vector<Span> inline_spans_of(const Parsed& parsed);
std::optional<std::vector<Span>> one_paragraph_of(const Parsed& parsed);

// Replaces the calling thread's table of mentions; a list that gives the same table keeps the one there.
void set_mentions(const std::vector<Mention>& mentions);
// The calling thread's table of mentions, shared.
std::shared_ptr<const MentionTable> mention_table();
// How many times the calling thread's table was replaced: what was drawn from parses against an older
// table is drawn otherwise now.
std::uint64_t mentions_version();
// The calling thread's mention of a short id, if any.
std::optional<Mention> mention_for(std::string_view short_id);
// The text cut into plain pieces (text, none) and mentions (empty text, the mention).
std::vector<std::pair<std::string, std::optional<Mention>>> mentions_in(std::string_view text);
// The text with every shown form of a mention (icon, a space, the title) back as the short id. Longer
// shown forms are replaced first, so one that begins another can't take part of it.
std::string as_written(std::string_view text);
// The spans' texts joined.
std::string plain(const std::vector<Span>& spans);

}  // namespace tolvane_board::markdown
