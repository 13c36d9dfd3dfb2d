/*
 * Supplies the screenshot and design viewers, and the note composer, with their state and presses.
 * The design viewer's state contains the screenshot viewer's, and both share the pointer handling
 * and the composer's presses, so a note is taken the same way in either. The Shown values point
 * into the board and serve one frame, while the presses reach the board through a weak handle.
 */
#include "board/viewers.hpp"

#include "board/board.hpp"
#include "board/openers.hpp"

namespace tolvane_board::board {

namespace {

// The selection on the picture being noted follows the pointer while it is there.
screenshot_view::Pointer selection_pointer(ui::Context<Board>& cx) {
    // The weak handle is copied into the closure, which is called for pointer events after this
    // frame's context is gone.
    return [weak = cx.weak()](screenshot_view::Selecting::Mouse kind, ui::Point at) {
        weak.update([&](Board& b, ui::Context<Board>& cx) {
            // The selection may have ended after the frame that installed this handler, so a late
            // pointer event has nothing to move and asks for no frame.
            if (!b.selecting) return;
            b.selecting->mouse(kind, at);
            cx.notify();
        });
    };
}

}  // namespace

notes::ComposerActions composer_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return notes::ComposerActions{
        .add = [weak] { weak.update([](Board& b, ui::Context<Board>& cx) { b.add_note(cx); }); },
        .cancel = [weak] { weak.update([](Board& b, ui::Context<Board>& cx) { b.cancel_note(cx); }); },
    };
}

// `composer` and `selecting` are pointers into the board's optionals, null when there is none.
// They dangle once the board resets the optional, so the result must not be kept past the frame.
screenshot_view::Shown screenshot_view_shown(const Board& board, const snapshot::TaskDetail& detail) {
    screenshot_view::Shown shown{
        .composer = board.composer ? &*board.composer : nullptr,
        .selecting = board.selecting ? &*board.selecting : nullptr,
        .earlier_round = board.earlier_round_shown(),
    };
    if (auto it = board.drafts.find(detail.id); it != board.drafts.end()) shown.drafts = it->second;
    // Without a file store `screenshot_path` is left as it started. With one, the closure copies
    // the project and task ids but keeps only a plain pointer to the store, which therefore has to
    // outlive it.
    if (const auto* files = file_store(*board.services.engine)) {
        shown.screenshot_path = [files, project = detail.project, task = detail.id](std::string_view name) {
            return files->screenshot_path(project, task, name);
        };
    }
    return shown;
}

screenshot_view::Actions screenshot_view_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return screenshot_view::Actions{
        .show =
            [weak](std::size_t index) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.show_screenshot(index, cx); });
            },
        // The viewer goes; a note being written stays.
        .close =
            [weak] {
                weak.update([](Board& b, ui::Context<Board>& cx) {
                    b.shown_screenshot.reset();
                    cx.notify();
                });
            },
        .note =
            [weak](const tolvane::models::Screenshot& shot, ui::Window& window) {
                // The shot comes from the viewer, so the note goes on the picture that was drawn
                // when the press was made.
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.note_on_presented(shot, window, cx); });
            },
        .pointer = selection_pointer(cx),
        .composer = composer_actions(cx),
    };
}

// `states` and `overlays` point at the board's own collections for all tasks, not just this one;
// their keys include the task.
design_view::Shown design_view_shown(const Board& board, const snapshot::TaskDetail& detail) {
    return design_view::Shown{
        .viewer = screenshot_view_shown(board, detail),
        .states = &board.design_states,
        .compare = board.design_compare,
        .overlays = &board.design_overlays,
    };
}

design_view::Actions design_view_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return design_view::Actions{
        .pick_state =
            [weak](const TaskId& task, std::uint64_t number, std::size_t state) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // Keyed by task and design number, so each design remembers its own state. A
                    // later pick has to replace the earlier one: picking 0 and then 2 for the same
                    // design leaves 2, where a plain insert would keep 0.
                    b.design_states.insert_or_assign({task, number}, state);
                    cx.notify();
                });
            },
        .toggle_compare =
            [weak] {
                weak.update([](Board& b, ui::Context<Board>& cx) {
                    // One flag for the whole board, unlike the picked states and overlays, so
                    // comparing stays on when another design is shown.
                    b.design_compare = !b.design_compare;
                    cx.notify();
                });
            },
        .close =
            [weak] {
                weak.update([](Board& b, ui::Context<Board>& cx) {
                    // Only the shown design is cleared. The picked states, the compare flag and
                    // the overlays stay, and are there when a design is opened again.
                    b.shown_design.reset();
                    cx.notify();
                });
            },
        .note =
            [weak](const notes::DesignShown& shown, ui::Window& window) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.note_on_design(shown, window, cx); });
            },
        .toggle_overlay =
            [weak](const TaskId& task, std::uint64_t demonstration) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // Nothing erased means the overlay was off, so it is turned on. The key pairs
                    // the task with the demonstration, which keeps equal numbers in two tasks
                    // apart.
                    if (!b.design_overlays.erase({task, demonstration}))
                        b.design_overlays.insert({task, demonstration});
                    cx.notify();
                });
            },
        .show_built =
            [weak](std::uint64_t demonstration) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.show_built(demonstration, cx); });
            },
        .pointer = selection_pointer(cx),
        .composer = composer_actions(cx),
    };
}

}  // namespace tolvane_board::board
