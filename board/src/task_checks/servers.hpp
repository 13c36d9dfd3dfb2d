#pragma once
// The inspector's "Servers" part: the project's servers and services as they run (or don't) in the task's
// worktree, each with its state, what it answers on, its start, stop and restart buttons, the ways to open
// a ready one, and what it printed; "Start all" and "Stop all" in the heading. Also the thin panel that
// goes with the live preview of the task's worktree: the servers' states and, on demand, their output.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "log_view/server_log.hpp"
#include "preview/servers/state.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"

namespace tolvane_board::task_panel::servers {

using tolvane::preview::servers::ServerStatus;

// What the part shows of the board's state: the statuses of the selected task's servers, the log the
// board keeps of each of the task's servers by name (none when it has none), whether the panel beside the
// live preview shows what the servers printed (kept across tasks), and what a log box does with the mouse
// and the keys.
struct Shown {
    const std::vector<ServerStatus>* statuses = nullptr;
    std::function<const server_log::ServerLog*(const std::string& name)> log;
    bool output_open = false;
    server_log::Handler log_handler;
};

// What the presses do: start, stop or restart one of the task's servers by name, start or stop them all,
// open a server's address in the live preview of the shown task's worktree, and show or hide the output
// beside the preview.
struct Actions {
    ui::Handler<void(const std::string& name)> start;
    ui::Handler<void(const std::string& name)> stop;
    ui::Handler<void(const std::string& name)> restart;
    ui::Handler<void()> start_all;
    ui::Handler<void()> stop_all;
    ui::Handler<void(const std::string& address, ui::Window&)> open_preview;
    ui::Handler<void()> flip_output;
};

// The status of the server of that name, matched byte for byte; none when it isn't running.
const ServerStatus* status_of(const std::vector<ServerStatus>& statuses, const std::string& name);

// What a state pill says and its colour: "stopped", "starting", "ready", or the exit message.
struct PillLook {
    std::string text;
    ui::Color colour;
    std::string_view icon;
    bool operator==(const PillLook&) const = default;
};
PillLook pill_look(const ServerStatus* status);
ui::AnyElement state_pill(const ServerStatus* status);

// The line under a server's name: its description; "port {} · {}" for a running service; "{} · {}" with
// the address for any other server with a status.
std::string detail_line(const ServerStatus* status, const std::string& description);

// Which of "Start all" and "Stop all" the heading offers (both when some run and some don't).
struct Heading {
    bool start = false;
    bool stop = false;
    bool operator==(const Heading&) const = default;
};
Heading heading(const snapshot::TaskDetail& detail, const std::vector<ServerStatus>& statuses);

std::vector<ui::AnyElement> one_server_buttons(const std::string& name, const ServerStatus* status, bool busy,
                                               const Actions& actions);
ui::AnyElement open_buttons(const std::string& prefix, const std::string& address, bool enabled,
                            const Actions& actions);
ui::AnyElement servers(const snapshot::TaskDetail& detail, bool busy, const Shown& shown,
                       const Actions& actions);

// The board keeps which outputs are open by log key; the preview's output pane is one more of them, under
// a key no server's log has (a server always has a name).
server_log::LogKey preview_output_key();

// The servers that printed something: a status, and a log of at least one line.
std::vector<std::string> with_output(const Shown& shown, const snapshot::TaskDetail& detail);
// The panel beside the live preview of the task's worktree.
ui::AnyElement preview_servers(const snapshot::TaskDetail& detail, const Shown& shown,
                               const Actions& actions);

}  // namespace tolvane_board::task_panel::servers
