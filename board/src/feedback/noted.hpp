#pragma once
// A row of another view that draft notes can be made on (a check of the checks part, a changed file of
// the changes part): the row, the task's draft notes on the same check or file under it with a button to
// take each out, the note composer under it while it is open on that check or file, and a round "Comment"
// button beside the row, shown while the pointer is over it.
//
//     column.child(feedback::noted_row(detail, "check-2", std::move(row),
//                                      notes::NoteTarget{notes::CheckTarget{"lint"}}, shown, actions));

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "feedback_draft/feedback_draft.hpp"
#include "notes/composer.hpp"
#include "notes/note_target.hpp"
#include "panel_blocks/blocks.hpp"
#include "snapshot/detail.hpp"

namespace tolvane_board::task_panel::feedback {

// The draft notes on a check or a file, each with its index in the task's batch and its text; none for
// any other target.
std::vector<std::pair<std::size_t, std::string>> notes_on_row(
    std::span<const feedback_draft::DraftNote> drafts, const notes::NoteTarget& target);

// What a noted row reads of the board: the shown task's draft notes, and the note composer while one is
// open on that task (with the board's drawing of it).
struct Shown {
    std::span<const feedback_draft::DraftNote> drafts;
    const notes::NoteComposer* composer = nullptr;
    std::function<ui::AnyElement()> composer_view;
};

// What its presses do: take the draft note at `index` out of the batch, start a note on the row's target.
struct Actions {
    ui::Handler<void(std::size_t index)> remove_note;
    ui::Handler<void(const notes::NoteTarget& target, ui::Window&)> comment;
};

// `key` is unique among the calling view's rows: the hover group is "noted-{key}", the comment button
// "comment-{key}".
ui::AnyElement noted_row(const snapshot::TaskDetail& detail, const std::string& key, ui::AnyElement row,
                         notes::NoteTarget target, const Shown& shown, const Actions& actions);

}  // namespace tolvane_board::task_panel::feedback
