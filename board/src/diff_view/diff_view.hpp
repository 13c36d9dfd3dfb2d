#pragma once
// The diff viewer: a task's changes against its base as one list of rows (a header per changed file, the
// hunk headers, every line with its old and new numbers and colours, a message for binary and unchanged
// files) with the user's draft notes and the open review findings under the lines they are about. The
// rows are built once and shared with the list that draws only those in view. The board colours the
// hunks off the UI thread: rows built before a hunk's colours have come show it plain, and the colours
// are written into that hunk's rows alone when they come.
//
//     auto view = DiffView::make(files, std::nullopt, notes, findings);   // all files
//     auto one = DiffView::make(files, 2, notes, findings);               // the third file alone

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "diff/diff.hpp"
#include "diff_view/marks.hpp"
#include "engine/notes.hpp"
#include "highlight/colouring.hpp"
#include "highlight/highlight.hpp"
#include "notes/note_target.hpp"
#include "snapshot/line_finding.hpp"
#include "ui/element.hpp"
#include "ui/list.hpp"

namespace tolvane_board::diff_view {

inline constexpr std::string_view BINARY = "Binary file; its contents aren't shown";
inline constexpr std::string_view NO_CONTENT_CHANGES = "No changes to its contents";
inline constexpr std::string_view NO_CHANGES = "No changes yet";

struct Row {
    struct File {
        std::string title;  // "old → new" for a rename
        std::uint64_t added = 0;
        std::uint64_t removed = 0;
        tolvane::diff::FileStatus status = tolvane::diff::FileStatus::Modified;
        bool operator==(const File&) const = default;
    };
    struct Hunk {
        std::string header;
        bool operator==(const Hunk&) const = default;
    };
    struct Line {
        std::optional<std::uint64_t> old_line;
        std::optional<std::uint64_t> new_line;
        std::string text;
        tolvane::diff::LineKind kind = tolvane::diff::LineKind::Context;
        highlight::Line colours;
        std::size_t file = 0;  // index into all of the task's file diffs
        bool operator==(const Line&) const = default;
    };
    struct Message {
        std::string text;
        bool operator==(const Message&) const = default;
    };
    struct Note {
        std::string text;  // the note's first line
        bool operator==(const Note&) const = default;
    };
    struct Finding {
        std::string text;
        tolvane::models::Severity severity = tolvane::models::Severity::Medium;
        bool operator==(const Finding&) const = default;
    };
    std::variant<File, Hunk, Line, Message, Note, Finding> value;
    bool operator==(const Row&) const = default;
};

using Rows = std::shared_ptr<std::vector<Row>>;
using Notes = std::vector<const tolvane::engine::jobs::NewNote*>;
using snapshot::LineFinding;

struct DiffView {
    std::optional<std::size_t> file;  // the one file shown; none: all of them
    Rows rows = std::make_shared<std::vector<Row>>();
    ui::UniformListHandle scroll;
    // The hunks shown plain until their colours come: the row of the hunk's header, and where the colours
    // will be.
    struct Awaited {
        std::size_t row = 0;
        std::shared_ptr<const highlight::Colouring::Coming> coming;
    };
    std::vector<Awaited> awaited;
    // Built while the grammars were loading: every hunk shows plain and asked for nothing yet.
    bool grammars_awaited = false;

    // The rows of `files` (all, or the one at `file`; none for an index past the end), each line followed
    // by the draft code notes on it, then the findings on it; a fresh scroll state. Each hunk is coloured
    // by `colouring` (plain until its colours come), or at once without one.
    static DiffView make(std::span<const tolvane::diff::FileDiff> files, std::optional<std::size_t> file,
                         const Notes& notes, std::span<const LineFinding> findings,
                         highlight::Colouring* colouring = nullptr);

    // Writes the colours that have come into their hunks' line rows, leaving every other row as it is;
    // false when the rows must be built again instead (the grammars have loaded since they were built).
    bool take_colours();
};

// A note's text up to its first line break (a carriage return before it dropped).
std::string first_line(std::string_view text);

// The note target of a code line of the file at `path`: its new number (the old one for a removed line);
// none for any other row, or a line without that number or one past 32 bits.
std::optional<notes::NoteTarget> note_target(std::string_view path, const Row& row);

// `status_letter` and `line_counts`, the cells the changed-files list shares, are in diff_view/marks.hpp.
// A line of dim text standing in for the rows.
ui::AnyElement message(std::string_view text);
// How much of a code line a row shows: the rows never wrap, and scroll sideways as far as the longest
// line's shown part reaches.
inline constexpr std::size_t SHOWN_LINE_BYTES = 2048;

// One row, its line-number columns `gutter` px wide, over the view's background (theme::WINDOW_BG). A code
// line `lit_under_pointer` shows the pointer over it (a line that takes presses).
ui::AnyElement row(const Row& row, float gutter, ui::Window& window, bool lit_under_pointer = false);
// Each line-number column is as wide as the largest number's digits need.
float gutter_of(const std::vector<Row>& rows);
// How wide the rows are drawn: as far as the longest code line reaches on one row.
float rows_width(const std::vector<Row>& rows, float gutter);

// What the view's presses do: close it, show one file (or, given none, all of them), and start a note on
// the code line at a row.
struct Actions {
    ui::Handler<void()> close;
    ui::Handler<void(std::optional<std::size_t> file)> show_file;
    ui::Handler<void(std::size_t row, ui::Window&)> note_on_line;
};

// What the view stands on: a fill of the window's colour of its own, or the window's background itself,
// already that colour, where nothing else is drawn under the view.
enum class Ground { Filled, WindowBackground };

// The whole "CHANGES" view: its header with the counts, the file list beside the rows, and under them
// `composer_bar` (none: nothing), the bar of a note being written on a line. Code lines take presses that
// start a note when `can_note`.
ui::AnyElement render(const std::variant<std::vector<tolvane::diff::FileDiff>, std::string>& changes,
                      const DiffView& view, bool can_note, ui::AnyElement composer_bar,
                      const Actions& actions, Ground ground = Ground::Filled);

}  // namespace tolvane_board::diff_view
