#pragma once
// The inspector's "Servers" part: the project's servers and services as they run (or don't) in the task's
// worktree, each with its state, what it answers on, its start, stop and restart buttons, the ways to open
// a ready one, and what it printed; "Start all" and "Stop all" in the heading. Also the thin panel that
// goes with the live preview of the task's worktree: the servers' states and, on demand, their output.

#include <optional>
#include <string>
#include <vector>

#include "board/board.hpp"
#include "preview/servers/state.hpp"
#include "snapshot/detail.hpp"
#include "ui/element.hpp"

namespace tolvane_board::inspector::servers {

using board::Board;
using BoardContext = ui::Context<Board>;
using tolvane::preview::servers::ServerStatus;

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
                                               BoardContext& cx);
ui::AnyElement open_buttons(const std::string& prefix, const std::string& address, bool enabled,
                            BoardContext& cx);
ui::AnyElement servers(Board& board, const snapshot::TaskDetail& detail, bool busy, BoardContext& cx);

// Whether the panel beside the live preview shows what the servers printed (kept across tasks), and
// flipping it.
bool preview_output(const Board& board);
void flip_preview_output(Board& board);

// The servers that printed something: a status, and a log of at least one line.
std::vector<std::string> with_output(const Board& board, const snapshot::TaskDetail& detail);
// The panel beside the live preview of the task's worktree.
ui::AnyElement preview_servers(Board& board, const snapshot::TaskDetail& detail, BoardContext& cx);

}  // namespace tolvane_board::inspector::servers
