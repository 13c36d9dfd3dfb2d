// The main view's presses as board operations: each runs on the UI thread, if the board is still there.

#include "board/main_view_actions.hpp"

#include "board/board.hpp"

namespace tolvane_board::board {

namespace {

using tolvane::preview::Workspace;

// The settings pane on one of its sections, leaving the main view.
void open_section(Board& b, settings::Section section, ui::Context<Board>& cx) {
    // Leaving the main view takes only this flag: open_overlays lists the view for as long as it
    // is set.
    b.main_open = false;
    cx.notify();
    b.open_settings(cx);
    // These assignments follow open_settings so that they have the last word on what the pane
    // shows. The section is kept as a number, so the enumerator's value serves as its index.
    b.settings_pane.section = static_cast<std::size_t>(section);
    b.settings_pane.sub.reset();
    b.removal.reset();
    cx.notify();
}

}  // namespace

// Collects the board's state for one frame. The workspace is given only when there are both a
// snapshot and a selected project, since it is built from the project.
main_view::Shown main_view_shown(const Board& board) {
    return main_view::Shown{
        .main_statuses = board.main_statuses,
        .task_servers = board.task_servers,
        .task_servers_open = board.task_servers_open,
        .workspace = board.snapshot && board.selected_project
                         ? std::optional(Workspace::main(*board.selected_project))
                         : std::nullopt,
        .logs = board.server_logs,
        .open_outputs = board.open_outputs,
    };
}

// Builds the whole set of handlers. They capture a weak handle and look the board's state up at
// the time of the press, so they act on the state as it is then and not as it was when the frame
// was drawn. `board` itself is read only for the log handler at the end.
main_view::Actions main_view_actions(const Board& board, ui::Context<Board>& cx) {
    auto weak = cx.weak();
    // An operation on the board that needs nothing but the board.
    auto on_board = [weak](auto op) {
        return [weak, op] { weak.update([&](Board& b, ui::Context<Board>& cx) { op(b, cx); }); };
    };
    // One that takes the name of a server on the checkout.
    auto on_server = [weak](auto op) {
        return [weak, op](const std::string& name) {
            weak.update([&](Board& b, ui::Context<Board>& cx) { op(b, name, cx); });
        };
    };
    return main_view::Actions{
        .close = on_board([](Board& b, ui::Context<Board>& cx) {
            // The flag is set directly and not through a board method, so the handler has to ask
            // for the redraw itself.
            b.main_open = false;
            cx.notify();
        }),
        .open_section =
            [weak](settings::Section section) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { open_section(b, section, cx); });
            },
        .start_all =
            [weak](const std::vector<std::string>& names) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.start_all_main_servers(names, cx); });
            },
        .stop_all = on_board([](Board& b, ui::Context<Board>& cx) { b.stop_all_main_servers(cx); }),
        .start_server = on_server(
            [](Board& b, const std::string& name, ui::Context<Board>& cx) { b.start_main_server(name, cx); }),
        .restart_server = on_server([](Board& b, const std::string& name, ui::Context<Board>& cx) {
            b.restart_main_server(name, cx);
        }),
        .stop_server = on_server(
            [](Board& b, const std::string& name, ui::Context<Board>& cx) { b.stop_main_server(name, cx); }),
        .open_preview =
            [weak](const std::string& address, ui::Window& window) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // Tested again at the press: the snapshot or the selected project may have
                    // gone since the frame with this button was drawn.
                    if (!b.snapshot || !b.selected_project) return;
                    b.open_main_preview(address, window, cx);
                });
            },
        .edit_server =
            [weak](const snapshot::ServerSetting& setting, ui::Window& window) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // The section has to be opened before the form is started, because
                    // open_section resets the pane's `sub` and would otherwise run over what the
                    // form has just set up. The handlers for checks and setup keep the same order.
                    open_section(b, settings::Section::Preview, cx);
                    b.start_server_form(setting, window, cx);
                });
            },
        .toggle_output =
            [weak](const Workspace& workspace, const std::string& name) {
                weak.update(
                    [&](Board& b, ui::Context<Board>& cx) { b.toggle_server_output(workspace, name, cx); });
            },
        .run_checks = on_board([](Board& b, ui::Context<Board>& cx) { b.run_main_checks(cx); }),
        .edit_check =
            [weak](const tolvane::models::CheckDefinition& definition, ui::Window& window) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // Leaves the main view for the Checks section, then starts the form filled
                    // from the definition that was pressed.
                    open_section(b, settings::Section::Checks, cx);
                    b.start_check_form(definition, true, window, cx);
                });
            },
        .run_setup = on_board([](Board& b, ui::Context<Board>& cx) { b.run_main_setup(cx); }),
        .edit_setup =
            [weak](const std::string& command, ui::Window& window) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    open_section(b, settings::Section::Setup, cx);
                    // The current command goes along as the text to edit. Setup is addressed by
                    // its kind alone, with no name or number as a server or check would need.
                    b.edit_setting(editing::Setting{.kind = editing::Setting::Kind::Setup}, command, window,
                                   cx);
                });
            },
        .fix_with_task =
            [weak](const std::string& what, const std::string& how, const std::vector<std::string>& lines) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.fix_with_task(what, how, lines, cx); });
            },
        .toggle_task_servers = on_board([](Board& b, ui::Context<Board>& cx) {
            // Kept on the board and not in the view, which is rendered anew for each frame and
            // would forget it. main_view_shown hands it back to the next one.
            b.task_servers_open = !b.task_servers_open;
            cx.notify();
        }),
        .inspect_task =
            [weak](const TaskId& task) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // The main view is closed first; left open, it would go on covering the task
                    // that this press is meant to show.
                    b.main_open = false;
                    b.select_task(task, cx);
                });
            },
        .stop_task_servers =
            [weak](const TaskId& task) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.stop_task_servers(task, cx); });
            },
        .preview_task =
            [weak](const TaskId& task, const std::string& address, ui::Window& window) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // The task is selected before its preview is opened, so that the preview
                    // starts with the board already on the task it belongs to.
                    b.select_task(task, cx);
                    b.open_task_preview(task, address, window, cx);
                });
            },
        .log = board.log_handler(cx),
    };
}

}  // namespace tolvane_board::board
