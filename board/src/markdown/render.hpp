#pragma once
// Drawing the markdown of task texts: whole texts as a column of blocks (`render`, `render_in`), short
// texts as one line of styled text (`inline_text`), and the text runs that give each span its font,
// weight, style, colour and lines (`runs`). A mention in a paragraph shows as the task's stage icon and
// title in the link colour; pressing and releasing on it opens the task, and hovering names the task.
//
//     body.child(markdown::render(agent_message, theme::BRIGHT));
//     row.child(markdown::inline_text(reason, face));

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "markdown/markdown.hpp"
#include "ui/element.hpp"
#include "ui/text.hpp"

namespace tolvane_board::markdown {

// How many bytes of its lines a long text as written measures in every frame, in view and beyond it,
// however much of the frame's share of time for measuring is spent (the share may let it measure more),
// so it is measured whole in a bounded number of frames; lines in view it has no share left for show in
// the frames after. Lines dense in marks of emphasis shape at about a byte a microsecond: what this
// measures past a spent share costs a frame about a millisecond.
inline constexpr std::size_t PLAIN_MEASURED_ANYWAY = 1024;

// The look a markdown text is drawn with.
struct Face {
    ui::Font font;
    ui::Color colour;
    int strong_weight = 600;
};

// One run per span with text, covering its bytes in order.
std::vector<ui::TextRun> runs(const std::vector<Span>& spans, const Face& face);

// The text's inline content as one line of styled text; mentions show but don't react.
ui::Text inline_text(std::string_view text, const Face& face);

// One block drawn with the face.
ui::AnyElement block(const Block& block, const Face& face);

// A whole text in small sans-serif text, strong at weight 600; all of it slanted when `italic` (the
// runs carry their own font, so an italic box around them would not slant them).
ui::AnyElement render(std::string_view text, ui::Color colour, bool italic = false);
// A whole text in the caller's font at the size of the place it is put in, strong at weight 500.
ui::AnyElement render_in(std::string_view text, ui::Font font, ui::Color colour);

// A paragraph's or heading's text: styled text, or with mentions, text whose mentions open their task
// when pressed and released on the same one and name it when hovered. `long_words` is whether the spans hold
// a long word, where that is known already.
ui::AnyElement mentioning(const std::vector<Span>& spans, LongWords long_words, const Face& face);

// Whether any of the spans holds a word too long to stay whole (`widgets::has_long_word`), which then
// breaks to fit the column rather than widen it.
bool spans_have_long_word(const std::vector<Span>& spans);
// Answers that for every paragraph and heading of the parse, nested ones too, where it is not known yet.
void answer_long_words(Parsed& parsed);

// The mentions of a paragraph: byte ranges of its joined text with their tasks, a mention's icon and
// title forming one range.
struct MentionRange {
    std::size_t start = 0;
    std::size_t end = 0;
    tolvane::models::TaskId task;
    friend bool operator==(const MentionRange&, const MentionRange&) = default;
};
std::vector<MentionRange> mention_ranges(const std::vector<Span>& spans);

// The element id of a paragraph with mentions: "mentions" with the 64-bit SipHash-1-3 (keys zero) of
// the text's bytes followed by one byte 0xFF.
std::uint64_t mentions_hash(std::string_view text);
// The tooltip of a mention: "Task {short} · {stage}", or "Task {short}" when the task is no longer in
// the calling thread's table.
std::string mention_tooltip(const tolvane::models::TaskId& task);

}  // namespace tolvane_board::markdown
