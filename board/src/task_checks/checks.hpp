#pragma once
// The inspector's "Checks" part: every check the task must pass (the project's as they apply to it, then
// the task's own) with its last result, a failed run's last lines and a review's findings; the button that
// runs them all in the worktree; and the task's own checks added, edited, moved and removed through the
// shared check form and row buttons. Also the card of the worktree's setup while it runs or after it failed,
// which the build progress panel shows.
//
//     std::move(chapter).child(task_panel::checks::checks(detail, busy, shown, actions));

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "models/ids.hpp"
#include "snapshot/detail.hpp"
#include "task_checks/rows.hpp"
#include "ui/color.hpp"
#include "ui/element.hpp"

namespace tolvane_board::task_panel::checks {

// What the part shows of the board's state: whether the shared check form is open on the task's own
// checks, and on which of them (none for a new check); and the pieces of other views that go in its rows,
// which the board draws while the frame is built: the form itself (or none), a row's four buttons at
// `index` of `count` in the hover group `group`, a review's findings, and a row with its notes.
struct Shown {
    bool form_open = false;
    std::optional<std::string> form_edits;
    std::function<std::optional<ui::AnyElement>(bool has_servers)> form;
    std::function<ui::AnyElement(const snapshot::CheckView& check, std::size_t index, std::size_t count,
                                 const std::string& group, bool busy)>
        check_buttons;
    std::function<ui::AnyElement(const snapshot::CheckView& check, bool busy)> findings;
    rows::Noted noted;
};

// What the part's presses do: run every check of the task in its worktree, open the form on a new check
// of the task's own, and run the worktree's setup again.
struct Actions {
    ui::Handler<void(const tolvane::models::ProjectId&, const tolvane::models::TaskId&, ui::Window&)>
        run_checks;
    ui::Handler<void(ui::Window&)> add_check;
    ui::Handler<void(const tolvane::models::ProjectId&, const tolvane::models::TaskId&)> rerun_setup;
};

// How a check's result icon is drawn: the icon's asset and its colour.
struct StatusLook {
    std::string_view icon;
    ui::Color colour;
    bool operator==(const StatusLook&) const = default;
};
StatusLook status_look(const snapshot::CheckView& check);

// The row's label for where a check comes from: "project", "this task's setting changes", "task".
std::string_view origin_label(std::uint8_t origin);

// The run button's tooltip: the reason it can't run, capitalised, or what it does.
std::string run_tooltip(const snapshot::ActionView& run);

ui::AnyElement checks(const snapshot::TaskDetail& detail, bool busy, const Shown& shown,
                      const Actions& actions);

// The setup card for the task's setup view (running or failed); "Run again" does `rerun`.
ui::AnyElement setup_card(
    const snapshot::SetupView& setup, const tolvane::models::ProjectId& project,
    const tolvane::models::TaskId& task, bool busy,
    std::function<void(const tolvane::models::ProjectId&, const tolvane::models::TaskId&)> rerun);

}  // namespace tolvane_board::task_panel::checks
