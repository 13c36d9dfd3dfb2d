/*
 * Feeds three parts of the inspector (checks, changes, servers) from the board and draws them.
 * Each part is built from a Shown, read off the board for one frame, and an Actions, whose presses
 * come back later through a weak handle to the board. The Shown values and the row wrapper hold
 * references or pointers into the board and the detail, so they are good only while the frame that
 * made them is being built. The press handlers hold no such reference: they work from their
 * arguments or from what the board holds when pressed.
 */
#include "board/task_checks_parts.hpp"

#include <utility>

#include "board/feedback_parts.hpp"
#include "board/panel_actions.hpp"
#include "board/settings_actions.hpp"
#include "settings/check_form.hpp"
#include "task_panel/status.hpp"

namespace tolvane_board::board {

using snapshot::TaskDetail;
using tolvane::preview::Workspace;

namespace {

// A row of the checks or changes part with the draft notes on what it is about.
task_panel::rows::Noted noted_rows(Board& board, const TaskDetail& detail, ui::Context<Board>& cx) {
    // Made once for all the part's rows.
    return [&detail, shown = noted_shown(board, detail, cx), actions = noted_actions(cx)](
               const std::string& key, ui::AnyElement row, notes::NoteTarget target) {
        // This function is called once for each row, so the row and its target are given away
        // while `shown` and `actions` stay in the closure for the next call. `detail` is held by
        // reference and has to outlive the wrapper.
        return task_panel::feedback::noted_row(detail, key, std::move(row), std::move(target), shown,
                                               actions);
    };
}

}  // namespace

// ---- Checks ----

task_panel::checks::Shown checks_shown(Board& board, const TaskDetail& detail, ui::Context<Board>& cx) {
    // The form and the row pieces are handed over as functions, so the checks view decides where
    // they go and supplies what only it knows, such as a check's index in its group or whether
    // there are servers.
    task_panel::checks::Shown shown;
    // Null both when nothing is being edited and when what is being edited is something other than
    // a check.
    const auto* form = board.editing ? std::get_if<editing::Check>(&*board.editing) : nullptr;
    // A form opened for the project's checks does not count as open here, so this part stays as it
    // is while that one is edited.
    if (form && !form->for_project) {
        shown.form_open = true;
        // Names the check under edit. A form for a new check has no `existing`, so the form is
        // open with `form_edits` left as it started.
        if (form->existing) shown.form_edits = form->existing->name;
    }
    // Made once a frame for the form and every row's buttons.
    auto form_actions = std::make_shared<const check_form::Actions>(check_form_actions(cx));
    // Reads `board.editing` when the view calls it, not now, which is why the board is held by
    // reference. The actions are behind a shared pointer, so this closure and the buttons' one
    // share a single set.
    shown.form = [&board, form_actions](bool has_servers) {
        return check_form::boxed_form(
            check_form::check_form(board.editing, false, has_servers, *form_actions));
    };
    shown.check_buttons = [form_actions](const snapshot::CheckView& check, std::size_t index,
                                         std::size_t count, const std::string& group, bool busy) {
        return check_form::check_buttons(check, index, count, false, group, busy, *form_actions);
    };
    // The findings' state and presses are worked out once here and kept by value, then used for
    // each check the view asks about.
    shown.findings = [&detail, findings = findings_shown(board, detail), actions = findings_actions(cx)](
                         const snapshot::CheckView& check, bool busy) {
        return task_panel::status::review_findings(findings, check, detail, busy, actions);
    };
    shown.noted = noted_rows(board, detail, cx);
    return shown;
}

// The outer closures own a copy of the weak handle, since they outlive this call. The inner ones
// refer to the press's own arguments and must not be kept beyond the press.
task_panel::checks::Actions checks_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    return task_panel::checks::Actions{
        .run_checks =
            [weak](const ProjectId& project, const TaskId& task, ui::Window& w) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // Project and task come from the press, not from the board's selection, so the
                    // action goes to the task whose button was drawn even if another has been
                    // selected since.
                    b.perform(project, task, snapshot::Action::of(snapshot::Action::Kind::RunChecks), w, cx);
                });
            },
        .add_check =
            [weak](ui::Window& w) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    b.start_check_form(std::nullopt, false, w, cx);
                });
            },
        .rerun_setup =
            [weak](const ProjectId& project, const TaskId& task) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.rerun_setup(project, task, cx); });
            },
    };
}

ui::AnyElement checks_part(Board& board, const TaskDetail& detail, bool busy, ui::Context<Board>& cx) {
    return task_panel::checks::checks(detail, busy, checks_shown(board, detail, cx), checks_actions(cx));
}

// ---- Changes ----

task_panel::changes::Shown changes_shown(const Board& board, const TaskDetail& detail) {
    // Changes count as loaded only if they belong to both the selected task and the task in
    // `detail`. If the board holds changes for task A and `detail` is already task B, `loaded` is
    // left unset and A's files are not drawn under B.
    task_panel::changes::Shown shown;
    // The changes loaded for the shown task; those of a task selected before it are not its own.
    if (board.selected_task && board.changes && board.changes->first == *board.selected_task &&
        board.changes->first == detail.id)
        shown.loaded = &board.changes->second;
    // Looked up with `find`, because the board is const here and a task without drafts should not
    // gain an empty entry.
    if (auto found = board.drafts.find(detail.id); found != board.drafts.end()) shown.drafts = found->second;
    // Points at the board's own record, so it must not be kept after the frame.
    shown.files_read = &board.files_read;
    // The walk can be on something other than a file, or on nothing. In both cases no file is
    // marked as current.
    if (auto thing = board.current_thing(detail))
        if (const auto* file = std::get_if<walk::FileThing>(&thing->value)) shown.current = file->path;
    return shown;
}

// Needs the board and the detail, unlike the other parts' actions, because `noted` is a row
// wrapper and not a press. It holds `detail` by reference, which ties the whole value to this
// frame.
task_panel::changes::Actions changes_actions(Board& board, const TaskDetail& detail, ui::Context<Board>& cx) {
    return task_panel::changes::Actions{
        .open_diff =
            [weak = cx.weak()](std::optional<std::size_t> file) {
                weak.update([&](Board& b, ui::Context<Board>& cx) { b.open_diff(file, cx); });
            },
        .noted = noted_rows(board, detail, cx),
    };
}

ui::AnyElement changes_part(Board& board, const TaskDetail& detail, ui::Context<Board>& cx) {
    return task_panel::changes::changes(detail, changes_shown(board, detail),
                                        changes_actions(board, detail, cx));
}

// ---- Servers ----

task_panel::servers::Shown servers_shown(const Board& board, const TaskDetail& detail) {
    // The log is looked up by server name in the workspace of the task in `detail`; the workspace
    // is held by value, the board by reference. `log_handler` stays empty because making one takes
    // a context, which this function is not given.
    return task_panel::servers::Shown{
        .statuses = &board.selected_statuses,
        .log = [&board, workspace = Workspace::task(detail.id)](
                   const std::string& name) { return board.server_log(workspace, name); },
        .output_open = board.open_outputs.contains(task_panel::servers::preview_output_key()),
        .log_handler = {},
    };
}

namespace {

// Completes servers_shown with the log boxes' handler. Both drawings of the servers go through
// here, so they show the same state.
task_panel::servers::Shown shown_with_logs(const Board& board, const TaskDetail& detail,
                                           ui::Context<Board>& cx) {
    auto shown = servers_shown(board, detail);
    shown.log_handler = board.log_handler(cx);
    return shown;
}

}  // namespace

// `one` and `all` each turn a ServerAction into a press: `one` for the server named by the press,
// `all` without a name. Both copy the weak handle into the closure they return, as that closure
// outlives them.
task_panel::servers::Actions servers_actions(ui::Context<Board>& cx) {
    auto weak = cx.weak();
    auto one = [weak](ServerAction action) {
        return [weak, action](const std::string& name) {
            weak.update([&](Board& b, ui::Context<Board>& cx) { b.one_server_action(name, action, cx); });
        };
    };
    auto all = [weak](ServerAction action) {
        return [weak, action] {
            weak.update([&](Board& b, ui::Context<Board>& cx) { b.server_action(action, cx); });
        };
    };
    return task_panel::servers::Actions{
        .start = one(ServerAction::Start),
        .stop = one(ServerAction::Stop),
        .restart = one(ServerAction::Restart),
        .start_all = all(ServerAction::Start),
        .stop_all = all(ServerAction::Stop),
        .open_preview =
            [weak](const std::string& address, ui::Window& w) {
                weak.update([&](Board& b, ui::Context<Board>& cx) {
                    // The task is read when the press arrives, not when the button was drawn. If
                    // the snapshot or its detail has gone by then, the press does nothing.
                    if (!b.snapshot || !b.snapshot->detail) return;
                    b.open_preview_in(Workspace::task(b.snapshot->detail->id), address, w, cx);
                });
            },
        .flip_output =
            [weak] {
                weak.update([](Board& b, ui::Context<Board>& cx) {
                    auto key = task_panel::servers::preview_output_key();
                    // `erase` returns how many keys it removed. With the output open it removes
                    // one and the output closes; with it closed it removes none, so the key is
                    // inserted. servers_shown looks up the same key.
                    if (!b.open_outputs.erase(key)) b.open_outputs.insert(key);
                    // The set is changed directly here, not through a board method, so the redraw
                    // has to be asked for.
                    cx.notify();
                });
            },
    };
}

ui::AnyElement servers_part(Board& board, const TaskDetail& detail, bool busy, ui::Context<Board>& cx) {
    return task_panel::servers::servers(detail, busy, shown_with_logs(board, detail, cx),
                                        servers_actions(cx));
}

// Draws from the same state and presses as servers_part, but takes no `busy` flag.
ui::AnyElement preview_servers(Board& board, const TaskDetail& detail, ui::Context<Board>& cx) {
    return task_panel::servers::preview_servers(detail, shown_with_logs(board, detail, cx),
                                                servers_actions(cx));
}

}  // namespace tolvane_board::board
