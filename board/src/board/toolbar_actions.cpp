/*
 * Reads the title bar's state from the board and makes the presses of the title bar, the notices
 * menu and the filter bar. Each press goes through on_board, which does nothing once the board is
 * gone. Presses that change the filter piece by piece go further, through change_filter, so that
 * setting, reloading and redrawing happen in one order. The rest call a board method, or change
 * the notices and ask for the redraw themselves.
 */
#include "board/toolbar_actions.hpp"

#include "board/board.hpp"

namespace tolvane_board::board {

namespace {

// Runs `change` on the board if it still lives.
template <typename F>
void on_board(const ui::WeakEntity<Board>& weak, F change) {
    // `change` is used by reference inside the update, so it has to be run within this call and
    // not stored.
    weak.update([&](Board& b, ui::Context<Board>& cx) { change(b, cx); });
}

// Sets the board's filter to what `next` makes of it and reloads; the tree follows when the snapshot
// arrives.
template <typename F>
void change_filter(const ui::WeakEntity<Board>& weak, F next) {
    on_board(weak, [&](Board& b, ui::Context<Board>& cx) {
        // Must come before the reload, so that the reload works from the new filter.
        b.filter = next(b.filter);
        b.reload(cx);
        // Lets the filter bar show the new choice without waiting for the snapshot.
        cx.notify();
    });
}

}  // namespace

toolbar::TitleBarState title_bar_state(const Board& board) {
    toolbar::TitleBarState state;
    // Until a snapshot with settings has arrived, `main_checks` keeps the value a fresh state has.
    if (board.snapshot && board.snapshot->settings) state.main_checks = board.snapshot->settings->main_checks;
    state.main_servers = board.main_statuses;
    state.search_input = board.search_input;
    state.main_open = board.main_open;
    state.settings_open = board.settings_open;
    state.notices_open = board.notices.open;
    // Derived from the notices each time, so there is no separate count to keep in step.
    state.unread = toolbar::unread(board.notices);
    return state;
}

toolbar::TitleBarActions title_bar_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return toolbar::TitleBarActions{
        .select_project =
            [weak](const ProjectId& id) {
                on_board(weak, [&](Board& b, ui::Context<Board>& cx) {
                    // Pressing the project already selected is dropped here, so it does not go
                    // through a selection again.
                    if (b.selected_project == id) return;
                    b.select_project(id, cx);
                });
            },
        .open_new_project =
            [weak](ui::Window& w) {
                on_board(weak, [&](Board& b, ui::Context<Board>& cx) { b.import_project(w, cx); });
            },
        .open_browse =
            [weak] { on_board(weak, [](Board& b, ui::Context<Board>& cx) { b.open_browse(cx); }); },
        .open_main = [weak] { on_board(weak, [](Board& b, ui::Context<Board>& cx) { b.open_main(cx); }); },
        .open_settings =
            [weak] { on_board(weak, [](Board& b, ui::Context<Board>& cx) { b.open_settings(cx); }); },
        .toggle_notices =
            [weak] {
                on_board(weak, [](Board& b, ui::Context<Board>& cx) {
                    // Flips the flag that title_bar_state reads as `notices_open`, hence the
                    // request for a frame right after.
                    b.notices.toggle_menu();
                    cx.notify();
                });
            },
        .open_composer =
            [weak](ui::Window& w) {
                on_board(weak, [&](Board& b, ui::Context<Board>& cx) { b.open_composer(w, cx); });
            },
    };
}

toolbar::NoticesActions notices_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return toolbar::NoticesActions{
        .open_task =
            [weak](const ProjectId& project, const TaskId& task) {
                on_board(weak,
                         [&](Board& b, ui::Context<Board>& cx) { b.open_notice_task(project, task, cx); });
            },
        .show_earlier =
            [weak] {
                on_board(weak, [](Board& b, ui::Context<Board>& cx) {
                    // Sets the flag and does not flip it, so a second press changes nothing.
                    b.notices.earlier = true;
                    cx.notify();
                });
            },
    };
}

// The three toggles pass change_filter a function from the old filter to the new one. Setting the
// default and clearing bypass it and leave the whole job to the board's own methods.
toolbar::FilterBarActions filter_bar_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return toolbar::FilterBarActions{
        .toggle_stage =
            [weak](tolvane::models::TaskStage stage) {
                // `f` is a copy of the board's filter, so moving from it is harmless: the board
                // keeps its old filter until change_filter assigns the result.
                change_filter(
                    weak, [&](snapshot::Filter f) { return toolbar::toggled_stage(std::move(f), stage); });
            },
        .toggle_priority =
            [weak](tolvane::models::Priority priority) {
                change_filter(weak, [&](snapshot::Filter f) {
                    return toolbar::toggled_priority(std::move(f), priority);
                });
            },
        .toggle_blocked =
            [weak](bool value) {
                change_filter(
                    weak, [&](snapshot::Filter f) { return toolbar::toggled_blocked(std::move(f), value); });
            },
        .set_default_filter =
            [weak] { on_board(weak, [](Board& b, ui::Context<Board>& cx) { b.set_default_filter(cx); }); },
        .clear_filters =
            [weak] { on_board(weak, [](Board& b, ui::Context<Board>& cx) { b.clear_filters(cx); }); },
    };
}

}  // namespace tolvane_board::board
