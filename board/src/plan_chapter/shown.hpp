#pragma once
// What the plan chapter, and every page of markable texts, reads of the board besides the task's detail,
// and what their presses do. The board fills them once per frame for the task shown; the pieces read the
// one and copy single members of the other into their click handlers.
//
//     auto shown = board::plan_shown(board, detail);
//     auto actions = board::plan_actions(cx);
//     auto parts = plan_chapter::plan(shown, detail, wide, busy, actions);

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <utility>

#include "editing/editing.hpp"
#include "feedback_draft/feedback_draft.hpp"
#include "marked_words/margin.hpp"
#include "marked_words/words.hpp"
#include "models/ids.hpp"
#include "notes/composer.hpp"
#include "notes/note_target.hpp"
#include "snapshot/detail.hpp"
#include "ui/list.hpp"
#include "ui/scroll.hpp"
#include "ui/window.hpp"
#include "walk/walk.hpp"

namespace tolvane_board::plan_chapter {

// A page of markable texts: the task's draft notes (numbered into the page's marks), the note composer
// (shown among the notes of the text it writes about), the phrase being marked, and where the margin's
// anchors stand.
struct PageShown {
    std::span<const feedback_draft::DraftNote> drafts = {};
    const std::optional<notes::NoteComposer>* composer = nullptr;
    std::optional<notes::Phrase> phrase = {};
    std::shared_ptr<marked_words::MarginLayout> margin_layout = {};

    // The composer while it writes about the task's words.
    const notes::NoteComposer* composer_on(const tolvane::models::TaskId& task) const;
};

// Its presses: the marked words' own, taking a draft note out of the task's batch (by its index), and the
// composer's "Add" and "Cancel".
struct PageActions {
    marked_words::Actions words;
    ui::Handler<void(const tolvane::models::TaskId&, std::size_t index)> remove_note;
    ui::Handler<void()> add_note;
    ui::Handler<void()> cancel_note;
    // Where the composer was laid out in a frame, in the window.
    ui::Handler<void(ui::Bounds)> composer_placed;
};

// An entry the user just removed, with its place, until it is put back or the plan moves on.
struct RemovedEntry {
    tolvane::models::TaskId task;
    std::size_t index = 0;
    const snapshot::EntryView* entry = nullptr;
};

struct Shown {
    PageShown page;
    // The open form, wherever it is (the summary's, an entry's, a decision's own words).
    const std::optional<board::editing::Editing>* editing = nullptr;
    std::optional<RemovedEntry> removed = {};
    // The steps whose details the user opened, the settled decisions opened to choose again.
    const std::set<std::pair<tolvane::models::TaskId, std::size_t>>* opened_details = nullptr;
    const std::set<std::pair<tolvane::models::TaskId, std::uint64_t>>* reopened_decisions = nullptr;
    // The plan under review shows its changes rather than the clean plan.
    bool changes_shown = false;
    // What the review walk is on in the detail as shown.
    std::function<std::optional<walk::Thing>(const snapshot::TaskDetail&)> current_thing;
    // The entries' rows, each measured once, and the box that scrolls the page: only the rows in view are
    // built. Without them every row is.
    std::shared_ptr<ui::ColumnRows> rows = {};
    std::optional<ui::ScrollHandle> scroll = {};
    // Which of the board's snapshots the task's detail is, when it is that snapshot's own (0: not told, or
    // a detail made from it): a detail with the version of the last frame's is the same detail, read
    // again without comparing its texts.
    std::uint64_t detail_version = 0;

    const std::optional<board::editing::Editing>& form() const;
};

struct Actions {
    PageActions page;
    // Open the summary's or an entry's editor (`at` none: a new entry); with a spot, not while a phrase of
    // that spot's text is marked (the press ends the marking instead).
    ui::Handler<void(const std::optional<notes::Spot>& unless_marked, ui::Window&)> edit_summary;
    ui::Handler<void(std::optional<std::size_t> at, board::editing::EntryKind kind,
                     const std::optional<notes::Spot>& unless_marked, ui::Window&)>
        edit_entry;
    ui::Handler<void(std::size_t at, bool up)> move_entry;
    ui::Handler<void(std::size_t at)> remove_entry;
    ui::Handler<void()> undo_remove;
    ui::Handler<void(const tolvane::models::TaskId&, std::size_t at)> toggle_details;
    ui::Handler<void(const tolvane::models::ProjectId&, const tolvane::models::TaskId&, std::uint64_t step,
                     ui::Window&)>
        complete_step;
    // The decisions: choose again, queue an option, write one's own, and the plan's shape.
    ui::Handler<void(const tolvane::models::TaskId&, std::uint64_t number)> toggle_reopened;
    ui::Handler<void(const tolvane::models::TaskId&, std::uint64_t number, std::uint64_t option)>
        queue_decision;
    ui::Handler<void(std::uint64_t number, ui::Window&)> decide_otherwise;
    ui::Handler<void(bool split)> shape_plan;
    ui::Handler<void(ui::Window&)> give_feedback;
    // The lenses: the plan as a revision or clean, and a step of the walk.
    ui::Handler<void(const tolvane::models::TaskId&, bool changes)> show_changes;
    ui::Handler<void(const tolvane::models::TaskId&, const walk::Thing&)> walk_to;
};

}  // namespace tolvane_board::plan_chapter
