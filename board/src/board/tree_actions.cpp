/*
 * Gathers what the task rail shows of the board and makes the rail's presses. tree_shown reads the
 * snapshot and the board's own state, such as the selection, folds and hover, anew for each frame.
 * The presses change that state later through a weak handle, either by a board method or directly,
 * and the direct ones ask for the next frame themselves.
 */
#include "board/tree_actions.hpp"

#include "board/board.hpp"

namespace tolvane_board::board {

tree_view::Shown tree_shown(const Board& board) {
    // Dereferenced without a check, so the caller has to make sure there is a snapshot first.
    const auto& snapshot = *board.snapshot;
    tree_view::Shown shown{
        .tree = snapshot.tree,
        .queue = snapshot.queue,
        .project = snapshot.project,
        .selected = board.selected_task,
        .hovered = board.hovered_tree_row,
        .folded = board.folded,
        .busy = board.busy.has_value(),
        .ready_shown = board.ready_shown,
        .scroll = board.tree_scroll,
        .load = board.loads_applied,
    };
    // `editing` holds one kind of edit at a time, so at most one of `renaming` and `composer` is
    // set.
    if (board.editing) {
        // A title being edited outside the rail has `in_tree` false and must not open a second
        // input here.
        if (const auto* title = std::get_if<editing::Title>(&*board.editing); title && title->in_tree)
            shown.renaming = tree_view::Shown::Renaming{title->task, title->input};
        if (const auto* form = std::get_if<editing::NewTask>(&*board.editing))
            shown.composer = tree_view::Shown::Composer{form->title, form->description};
    }
    // With no edit, or one of another kind, both stay unset and the rail shows plain rows.
    return shown;
}

tree_view::Actions tree_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return tree_view::Actions{
        .select =
            [weak](const TaskId& task) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.select_task(task, cx); });
            },
        .rename =
            [weak](const TaskId& task, ui::Window& window) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.edit_title(task, true, window, cx); });
            },
        .toggle_fold =
            [weak](const TaskId& task) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // A task that was folded is erased and so unfolds. If nothing was erased it
                    // was not folded, and it is added.
                    if (!b.folded.erase(task)) b.folded.insert(task);
                    cx.notify();
                });
            },
        .hover =
            [weak](std::size_t row, bool on, ui::Window& window) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // Drops events that change nothing, and leaves that come late. Say row 3 is
                    // hovered and the pointer moves to row 4: if the enter for 4 comes first,
                    // `hovered_tree_row` becomes 4, and the leave for 3 then compares false with
                    // false and returns, so row 4 keeps its hover. With no row hovered the
                    // comparison is false too, so a stray leave is also ignored.
                    if (on == (b.hovered_tree_row == row)) return;
                    if (on) {
                        b.hovered_tree_row = row;
                    } else {
                        // Reached only when the row being left is the one recorded.
                        b.hovered_tree_row.reset();
                    }
                    // While something is dragged (the rail's edge) the panel waits for the frame the drag
                    // asks for, rather than asking for frames of its own.
                    if (!window.active_drag()) cx.notify();
                });
            },
        .perform =
            [weak](const ProjectId& project, const TaskId& task, snapshot::Action action,
                   ui::Window& window) {
                weak.update(
                    [&](Board& b, ui::Context<Board>& cx) { b.perform(project, task, action, window, cx); });
            },
        .allow_services =
            [weak](const ProjectId& project, const TaskId& task, const std::string& fingerprint) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    b.allow_services(project, task, fingerprint, cx);
                });
            },
        .discard_suggestion =
            [weak](const TaskId& task, std::uint64_t number) {
                // Discarding is resolving with `false`; the number picks the suggestion within the
                // task.
                weak.update(
                    [&](Board& b, ui::Context<Board>& cx) { b.resolve_suggestion(task, number, false, cx); });
            },
        .open_composer =
            [weak](ui::Window& window) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.open_composer(window, cx); });
            },
        .toggle_ready =
            [weak] {
                weak.update([](Board& b, ui::Context<Board>& cx) {
                    b.ready_shown = !b.ready_shown;
                    cx.notify();
                });
            },
    };
}

}  // namespace tolvane_board::board
