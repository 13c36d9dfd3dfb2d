#pragma once
// The conversation viewer: what happened in one agent run of the selected task, read from its transcript
// files. The board opens it on a run, feeds it the entries its activity reads find, and draws it over
// the main area beside the task's other runs. Read-only.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/transcript.hpp"
#include "models/ids.hpp"
#include "ui/element.hpp"
#include "ui/list.hpp"
#include "ui/ready_ahead.hpp"

namespace tolvane_board::conversation {

namespace transcript = tolvane::agent::transcript;

inline constexpr std::size_t PROMPT_SHOWN = 600;  // characters of a prompt shown before "…"

// How far beyond the pane, above and below, entries are built.
inline constexpr float OVERDRAW = 120;
// How much of a frame measuring entries not measured before may take: opened on a long run, the view
// shows its last entries at once and those above them over the next frames, none of them long. An entry
// first shown costs about as much again to paint as to measure.
inline constexpr auto MEASURING = std::chrono::microseconds(2500);

inline ui::ListState fresh_list() {
    ui::ListState list(0, ui::ListAlignment::Bottom, OVERDRAW);
    list.measure_within(MEASURING);
    return list;
}

// What a conversation's entries have had parsed ahead on the pool, shared by the view and its pass. The
// entries in [left, right) have been looked at: a read that leaves them the same, adding entries after
// them or changing the last, has only the new or changed ones looked at (from `right` on), and the walk
// from the end back goes on from `left` while it is within the bound. A read starts a pass of its own; an
// earlier pass stops at its next text.
struct ParsedAhead {
    std::mutex mutex;
    std::shared_ptr<const std::vector<transcript::Entry>> entries;
    std::size_t left = 0, right = 0;
    // The bytes handed to the pool walking back from the end, over all passes, and by this read's pass
    // from `right` on.
    std::size_t bytes = 0, grown = 0;
    std::uint64_t mentions = 0;  // the mentions' version they were parsed against
    std::uint64_t pass = 0;
    bool started = true;     // whether this read's pass is on the pool
    std::size_t looked = 0;  // texts handed to the pool, over all passes
    // The same for the words of the entries' prose shaped on the pool (`SHAPED_AHEAD`), which starts with
    // the parse: the entries in [shaped_left, shaped_right) have had their words shaped, the walk back from
    // the end `shaped_bytes` of them, this read's pass from `shaped_right` on `shaped_grown`.
    std::size_t shaped_left = 0, shaped_right = 0;
    std::size_t shaped_bytes = 0, shaped_grown = 0;
    std::size_t shaped_looked = 0;  // texts handed to the shaping, over all passes
};

struct ConversationView {
    tolvane::models::TaskId task;  // the task selected when it opened
    transcript::Run run;
    // None until its transcript is read; shared with the rows of the frames that show them.
    std::shared_ptr<const std::vector<transcript::Entry>> entries = {};
    // Each entry's mark, one for each of `entries`: an entry keeps its mark through reads that leave it
    // as it was, and a changed or new one gets a mark no entry of the view had before.
    std::shared_ptr<const std::vector<std::uint64_t>> marks = {};
    std::uint64_t last_mark = 0;
    // The entries' rows: only those in view are built, each measured as it comes into view and kept
    // measured while it stays the same, and kept built from frame to frame while its entry keeps its
    // mark, so a long run costs a frame what shows of it.
    ui::ListState list = fresh_list();
    // How far the parse on the pool of the entries' texts, ahead of their showing, has come.
    std::shared_ptr<ParsedAhead> parsed_ahead = std::make_shared<ParsedAhead>();

    // Takes a fresh read of the run's entries; whether anything changed. The list starts at its end on
    // the first read, and follows the end afterwards while the reader is at it; entries that stayed the
    // same keep their measures.
    bool update(std::vector<transcript::Entry> read);
};

// How many bytes of its entries' short texts (those a frame would parse where it draws them), from its end,
// a conversation has parsed on the pool when it opens on a run or reads it again: the entries scrolled onto,
// above those it opens on, are then found parsed.
inline constexpr std::size_t PARSED_AHEAD = 1024 * 1024;

// How many bytes of its entries' prose, from its end, a conversation has its words shaped on the pool when it
// opens on a run or reads it again, and the size the markdown view draws prose at: the rows scrolled onto
// find their words shaped.
inline constexpr std::size_t SHAPED_AHEAD = 256 * 1024;
// Texts longer than this are left out of it.
inline constexpr std::size_t SHAPED_OF_ONE = 16 * 1024;
// Of those bytes, how many from the end have their paragraphs laid out there as well, at the list's width:
// a few screens up from the end, the rows scrolled onto find their paragraphs laid out.
inline constexpr std::size_t LAID_AHEAD = 64 * 1024;
inline constexpr float SHAPED_AT = 12;
inline constexpr int STRONG_WEIGHT = 600;

// The glyphs a message's prose is mostly drawn in, made ready in the board's idle time before a conversation
// first shows them: its face at SHAPED_AT, upright, in italics and raised to STRONG_WEIGHT, and the mono of
// its inline code, in the bright ink over the window's ground, at each place within a pixel across a face
// tells apart. An agent's text may hold any letter; these (the lower case with its joined pairs, the space
// and the digits, and upright the signs markdown and tables are written with and the commonest capitals) are
// what its rows mostly show, and keep what the idle time makes and keeps small. A step a piece of a handful
// of glyphs, the piece drawn at one place at a time.
struct MessageGlyphs {
    ui::Font font;
    std::vector<std::string_view> pieces;
};
std::vector<MessageGlyphs> message_glyphs();
std::vector<ui::ReadyAhead::Step> ready_message_glyphs(float scale);

// What an entry shows as markdown: the bytes its drawing finds the parse by. `made` holds a text made for
// the showing (a prompt cut short). None for the kinds shown otherwise.
std::optional<std::string_view> markdown_of(const transcript::Entry& entry, std::string& made);

// The run's role with its first character in upper case: "build" is "Build".
std::string run_name(const transcript::Run& run);

// A prompt as shown: its first 600 characters and "…" when longer.
std::string shown_prompt(std::string_view text);

// Lines of a tool call's result shown under it before "…".
inline constexpr std::size_t RESULT_LINES_SHOWN = 6;
// A tool call's result as shown: trimmed, its first RESULT_LINES_SHOWN lines and "…" when longer.
std::string shown_result(std::string_view text);

// A connection nothing answered, as the run's user reads it: where, why, and how often in a row when the
// agent tried again.
std::string unreached_text(const transcript::Unreached& unreached);

// What an entry says, one line, for the kinds shown as events; none for the kinds shown as text and for
// allowed permissions (which are never shown).
std::optional<std::string> event_text(const transcript::Entry& entry);

struct ConversationHandlers {
    std::function<void(const transcript::Run&)> open;  // a run of the list
    std::function<void()> close;
    // The stored file of a screenshot named in a preview entry; none when there is none.
    std::function<std::optional<std::filesystem::path>(std::string_view)> screenshot;
};

// The whole viewer: its header, the task's runs beside the shown run's entries.
ui::AnyElement render(const ConversationView& view, const std::vector<transcript::Run>& runs,
                      ConversationHandlers handlers);

}  // namespace tolvane_board::conversation
