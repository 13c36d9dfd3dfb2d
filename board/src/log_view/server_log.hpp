#pragma once
// A development server's output as the board shows it: the kept output split into lines, the range the
// user selected with the pointer, and the scroll state of the two ways a box shows them (a plain area
// that grows with short output, a virtual list for long output). The board keeps one per shown server,
// keyed by where it runs and its name, and feeds it each status it reads; `render` draws it and reports
// what the pointer and its buttons do as `LogEvent`s.
//
//     auto log = ServerLog::make({Workspace::main(project), "web"});
//     log.update(status);                   // takes in the new output when the counter moved
//     log.select(3, 0, 3);                  // a triple click on line 3: the whole line
//     auto copied = log.selected_text();

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "log_view/lines.hpp"
#include "preview/servers/state.hpp"
#include "preview/workspace.hpp"
#include "ui/element.hpp"
#include "ui/list.hpp"
#include "ui/ready_ahead.hpp"
#include "ui/scroll.hpp"

namespace tolvane_board::server_log {

// Where a log belongs: the workspace the server runs in and the server's name.
struct LogKey {
    tolvane::preview::Workspace workspace;
    std::string name;
    friend bool operator==(const LogKey&, const LogKey&) = default;
};

struct LogKeyHash {
    std::size_t operator()(const LogKey& key) const noexcept;
};

// A place in the log: a line and a byte offset in it, always on a character boundary.
struct Place {
    std::size_t line = 0;
    std::size_t column = 0;
    friend bool operator==(const Place&, const Place&) = default;
    friend auto operator<=>(const Place&, const Place&) = default;
};

// Either end may come first; the selection is empty while both are the same place.
struct Selection {
    Place anchor;
    Place head;
    bool dragging = false;  // from the press that made it until the next release over a log box
    friend bool operator==(const Selection&, const Selection&) = default;
};

// What a log view reports.
struct Press {
    int clicks = 1;
    std::size_t line = 0;
    std::size_t column = 0;
};
struct Drag {
    std::size_t line = 0;
    std::size_t column = 0;
};
struct Release {};
struct CopyAll {};
struct CopyLine {
    std::size_t line = 0;
};
using LogEvent = std::variant<Press, Drag, Release, CopyAll, CopyLine>;

// What one row is reckoned at when choosing between the plain area and the list.
inline constexpr float LINE_HEIGHT = 16;
// The rows of long output laid out beyond each edge of the list's viewport: as far as the list's padding,
// where a row beyond it still shows. A frame that takes in output then builds only the rows that show (every
// one of them new when the host let the old ones go), and a turn of the wheel builds the few it brings in.
inline constexpr float OVERDRAW = 8;
// A plain area scrolled to within this of its end follows new output.
inline constexpr float FOLLOW_SLACK = 16;

// The log's lines, shared by the log and the rows of every frame that shows it.
using Lines = std::shared_ptr<const LineList>;

class ServerLog {
  public:
    static ServerLog make(LogKey key);
    explicit ServerLog(LogKey key);

    // Takes in the status's kept output when its counter moved since the last update. Output that only
    // grew is appended and the selection kept; anything else replaces the lines and drops the selection.
    // A plain area without a selection that was at its end stays at the end. Lines already taken in are
    // shared rather than copied, also across a trimmed front, where the list keeps their measured heights;
    // only the new output is copied.
    void update(const tolvane::preview::servers::ServerStatus& status);

    // One click places a caret at the column, two select the word (letters, digits and "_") or the one
    // other character there, three or more the whole line; the selection starts dragging.
    void select(std::size_t line, std::size_t column, int clicks);
    // The selected bytes of one line: none when the line takes no part in the selection.
    std::optional<std::pair<std::size_t, std::size_t>> selected_range(std::size_t line) const;
    // The selected text line by line joined with line feeds; none without a selection or when it is empty.
    std::optional<std::string> selected_text() const;
    void clear_selection() { selection.reset(); }
    // Every line joined with line feeds, without a final one.
    std::string text() const;
    // Line i's text; empty past the end.
    std::string_view line(std::size_t i) const;

    LogKey key;
    std::uint64_t seen = 0;   // the output count the lines were last built from
    ui::ListState list;       // the rows of long output: bottom-aligned, `OVERDRAW` px beyond its viewport
    ui::ScrollHandle scroll;  // the plain area of short output
    // Never edited: replaced whole, so a frame still holding the old list keeps what it drew.
    Lines lines = std::make_shared<const LineList>();
    std::optional<Selection> selection;

  private:
    // How many of the lines the output lost at its front, when it shares the bytes the lines were taken
    // from, and so starts with them from that line on; none when that can't be told from where it lies.
    std::optional<std::size_t> lost_in_place(const tolvane::preview::servers::SharedText& output) const;

    // The output the lines were last taken from, and the lines made of it.
    tolvane::preview::servers::SharedText taken_;
    Lines taken_lines_;
};

// The lines of `text` as they are, for building a log's lines by hand.
Lines lines_of(std::vector<std::string> text);

// Whether a character (a Unicode scalar value) belongs to a word for a double click.
bool word_character(std::int32_t c);
// The bytes a double click at `at` takes of `text`: the run of word characters around it, or the one other
// character there; nothing (at the text's end) at or past the end.
std::pair<std::size_t, std::size_t> word_at(std::string_view text, std::size_t at);

// What the view reports to, with the log's key.
using Handler = std::shared_ptr<const std::function<void(const LogKey&, const LogEvent&, ui::Window&)>>;

// The log as a bordered box of at most `height` px: short output in a plain area that grows with it,
// output for which 16 px a line and 16 px of padding reach `height` in a list of exactly that height.
// Ids: "{id}-box" (the box and its hover group), `id` (the plain area), "{id}-line-{i}" (row i and its
// hover group), "{id}-copy-{i}" (its "Copy"), "{id}-copy-all".
ui::AnyElement render(std::string id, float height, const ServerLog& log, Handler handler);

// Steps for the board's idle turns that make, before a log first shows output, the pictures of the
// glyphs a server's lines are mostly written in (digits, the signs of paths, addresses and times, the small
// letters), in the rows' face and colour over the box's ground, at every place within a pixel a row's
// glyphs fall at across and down (a row is 1.25 times the face's size tall): the first frames that take in
// a server's output copy them rather than have Qt draw them and make their pictures then. Any other
// character is made by the frames that show it, as before.
std::vector<ui::ReadyAhead::Step> ready_log_glyphs(float scale);

// Whether a list's rows built while the pointer is away from it stand in for their copy controls with
// boxes that paint nothing (on by default); off, every row builds its control. Pressing, the listed
// controls and the pixels are the same either way.
void set_copy_stand_ins(bool on);

}  // namespace tolvane_board::server_log
