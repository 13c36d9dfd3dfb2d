/*
 * Builds the plan chapter's view of the board and the handlers that carry its presses back. The
 * reading side borrows: some fields point into the board, so what page_shown and plan_shown return
 * must not outlive it. The pressing side holds a weak handle, so a handler does not keep the board
 * alive. The two meet in the board's state: a press changes the drafts or the opened sets, and the
 * next view built from the board shows it.
 */
#include "board/plan_actions.hpp"

#include "board/marked_words_actions.hpp"

namespace tolvane_board::board {

namespace {

// A press on a text opens its editor unless it ends the marking of a phrase in that same text.
bool marking(const Board& board, const std::optional<notes::Spot>& spot) {
    // A phrase with equal ends marks nothing: from 4 to 4 the editor opens, from 4 to 9 the press
    // is taken as the end of marking and the editor stays closed. A phrase in another spot, or a
    // text without a spot, does not hold the editor back.
    return spot && board.phrase && board.phrase->spot == *spot && board.phrase->start != board.phrase->end;
}

}  // namespace

plan_chapter::PageShown page_shown(const Board& board, const TaskId& task) {
    plan_chapter::PageShown page;
    if (auto drafts = board.drafts.find(task); drafts != board.drafts.end()) page.drafts = drafts->second;
    page.composer = &board.composer;
    page.phrase = board.phrase;
    page.margin_layout = board.margin_layout;
    return page;
}

plan_chapter::PageActions page_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return plan_chapter::PageActions{
        .words = marked_words_actions(cx),
        // Takes a draft note out of the task's batch and keeps the batch.
        .remove_note =
            [weak](const TaskId& task, std::size_t index) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    auto drafts = b.drafts.find(task);
                    // The index was fixed when the handler's page was drawn, and the batch may
                    // have shrunk since: with two notes left, index 2 is ignored rather than
                    // erased past the end.
                    if (drafts == b.drafts.end() || index >= drafts->second.size()) return;
                    drafts->second.erase(drafts->second.begin() + static_cast<std::ptrdiff_t>(index));
                    b.keep_batch(task);
                    b.refresh_diff_rows();
                    cx.notify();
                });
            },
        .add_note = [weak] { weak.update([](Board& b, ui::Context<Board>& cx) { b.add_note(cx); }); },
        .cancel_note = [weak] { weak.update([](Board& b, ui::Context<Board>& cx) { b.cancel_note(cx); }); },
        .composer_placed =
            [weak](ui::Bounds bounds) { weak.update([&](Board& b) { b.composer_placed(bounds); }); },
    };
}

plan_chapter::Shown plan_shown(const Board& board, const snapshot::TaskDetail& detail) {
    plan_chapter::Shown shown;
    shown.page = page_shown(board, detail.id);
    shown.editing = &board.editing;
    // The entry goes out as a pointer into the board's removed_entry, so it holds only until that
    // is replaced or cleared.
    if (const auto& removed = board.removed_entry)
        shown.removed = plan_chapter::RemovedEntry{removed->task, removed->index, &removed->entry};
    shown.opened_details = &board.opened_details;
    shown.reopened_decisions = &board.reopened_decisions;
    shown.changes_shown = board.inspector_panel.plan_changes.contains(detail.id);
    shown.current_thing = [&board](const snapshot::TaskDetail& shown) { return board.current_thing(shown); };
    shown.rows = board.inspector_panel.plan_rows;
    shown.scroll = board.inspector_panel.scroll;
    // Compares addresses, not ids: loads_applied is given only for the very detail held in the
    // board's snapshot. For a copy, even of the same task, detail_version keeps its default.
    if (board.snapshot && board.snapshot->detail && &*board.snapshot->detail == &detail)
        shown.detail_version = board.loads_applied;
    return shown;
}

plan_chapter::Actions plan_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    // Turns an operation on the board into a press handler. The arguments are captured by
    // reference and passed on as lvalues, which lets ui::Window& bind and relies on update running
    // the function before it returns.
    auto on_board = [weak](auto op) {
        return [weak, op](auto&&... args) {
            weak.update([&](Board& b, ui::Context<Board>& cx) { op(b, cx, args...); });
        };
    };
    return plan_chapter::Actions{
        .page = page_actions(cx),
        .edit_summary = on_board(
            [](Board& b, ui::Context<Board>& cx, const std::optional<notes::Spot>& spot, ui::Window& w) {
                if (!marking(b, spot)) b.edit_plan_summary(w, cx);
            }),
        .edit_entry =
            on_board([](Board& b, ui::Context<Board>& cx, std::optional<std::size_t> at,
                        editing::EntryKind kind, const std::optional<notes::Spot>& spot, ui::Window& w) {
                if (!marking(b, spot)) b.edit_entry(at, kind, w, cx);
            }),
        .move_entry = on_board(
            [](Board& b, ui::Context<Board>& cx, std::size_t at, bool up) { b.move_entry(at, up, cx); }),
        .remove_entry =
            on_board([](Board& b, ui::Context<Board>& cx, std::size_t at) { b.remove_entry(at, cx); }),
        .undo_remove = on_board([](Board& b, ui::Context<Board>& cx) { b.undo_remove(cx); }),
        .toggle_details = on_board([](Board& b, ui::Context<Board>& cx, const TaskId& task, std::size_t at) {
            auto key = std::make_pair(task, at);
            // erase returns how many keys it removed, so this line toggles: the first press
            // removes 0 and inserts the key, the second removes 1 and inserts nothing.
            if (!b.opened_details.erase(key)) b.opened_details.insert(key);
            cx.notify();
        }),
        .complete_step = on_board([](Board& b, ui::Context<Board>& cx, const ProjectId& project,
                                     const TaskId& task, std::uint64_t step, ui::Window& w) {
            b.perform(project, task, snapshot::Action::complete_step(step), w, cx);
        }),
        .toggle_reopened =
            on_board([](Board& b, ui::Context<Board>& cx, const TaskId& task, std::uint64_t number) {
                auto key = std::make_pair(task, number);
                if (!b.reopened_decisions.erase(key)) b.reopened_decisions.insert(key);
                cx.notify();
            }),
        .queue_decision = on_board([](Board& b, ui::Context<Board>& cx, const TaskId& task,
                                      std::uint64_t number, std::uint64_t option) {
            // Choosing an option also closes the decision that toggle_reopened opened, under the
            // same key of task and number.
            b.reopened_decisions.erase({task, number});
            b.queue_decision(number, tolvane::models::ChoiceOption{option}, cx);
        }),
        .decide_otherwise = on_board([](Board& b, ui::Context<Board>& cx, std::uint64_t number,
                                        ui::Window& w) { b.decide_otherwise(number, w, cx); }),
        .shape_plan = on_board([](Board& b, ui::Context<Board>& cx, bool split) { b.shape_plan(split, cx); }),
        .give_feedback =
            on_board([](Board& b, ui::Context<Board>& cx, ui::Window& w) { b.give_feedback(w, cx); }),
        .show_changes = on_board([](Board& b, ui::Context<Board>& cx, const TaskId& task, bool changes) {
            // Sets the state asked for instead of flipping it, so a repeated press with the same
            // value leaves the set unchanged.
            if (changes)
                b.inspector_panel.plan_changes.insert(task);
            else
                b.inspector_panel.plan_changes.erase(task);
            cx.notify();
        }),
        .walk_to = on_board([](Board& b, ui::Context<Board>& cx, const TaskId& task,
                               const walk::Thing& thing) { b.walk_to(task, thing, cx); }),
    };
}

}  // namespace tolvane_board::board
