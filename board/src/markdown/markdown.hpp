#pragma once
// The small markdown dialect of every text agents and users write, and task mentions: a task's short id in
// a text is shown as the task's stage icon and title, and the shown form reads back as the short id.
//
//     markdown::set_mentions(snapshot.mentions);            // on the UI thread, before rendering
//     auto blocks = markdown::parse("see 1a2b3c4d.");       // "see ", the icon, the title, "."
//     markdown::as_written(shown_text);                      // the short id again

#include <cstdint>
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

struct Paragraph {
    std::vector<Span> spans;
    bool operator==(const Paragraph&) const = default;
};
struct Heading {
    std::vector<Span> spans;
    bool operator==(const Heading&) const = default;
};
struct List {
    std::optional<std::uint64_t> start;  // none: a bullet list
    std::vector<Blocks> items;
    bool operator==(const List&) const;
};
struct Quote {
    Blocks blocks;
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

Blocks parse(std::string_view text);
// The text's inline content as one line of spans.
std::vector<Span> inline_spans(std::string_view text);
// The spans when the text is exactly one paragraph.
std::optional<std::vector<Span>> one_paragraph(std::string_view text);

// Replaces the calling thread's table of mentions.
void set_mentions(const std::vector<Mention>& mentions);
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
