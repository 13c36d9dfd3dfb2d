#pragma once
// The main view: the "RUN" pane over the project's own checkout, built anew every frame from the snapshot
// and what the board shows of its servers. A checkout row (branch, commit, Start all and Stop all), then
// the Servers lane with the servers running in task worktrees, the Checks lane and the Setup lane. Presses
// call the actions the board gives it; the view keeps nothing.

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "log_view/server_log.hpp"
#include "main_view/task_servers.hpp"
#include "models/check.hpp"
#include "models/ids.hpp"
#include "preview/servers/state.hpp"
#include "preview/workspace.hpp"
#include "settings/parts.hpp"
#include "settings/section.hpp"
#include "snapshot/snapshot.hpp"
#include "ui/color.hpp"
#include "ui/element.hpp"
#include "widgets/icon_shapes.hpp"

namespace tolvane_board::main_view {

using icon_shapes::Icon;
using tolvane::models::TaskId;
using tolvane::preview::Workspace;
using tolvane::preview::servers::ServerStatus;

// The server logs the board keeps, by where a server runs and its name, and the ones whose output is open.
using Logs = std::unordered_map<server_log::LogKey, server_log::ServerLog, server_log::LogKeyHash>;
using OpenOutputs = std::unordered_set<server_log::LogKey, server_log::LogKeyHash>;

// What the view reads of the board besides the project's settings.
struct Shown {
    const std::vector<ServerStatus>& main_statuses;  // the servers on the project's own checkout
    const std::vector<TaskServers>& task_servers;
    bool task_servers_open = false;
    std::optional<Workspace> workspace;  // the main checkout, while a project is shown
    const Logs& logs;
    const OpenOutputs& open_outputs;
};

// A server's log with at least one line, or none.
const server_log::ServerLog* shown_log(const Shown& shown, const Workspace& workspace,
                                       const std::string& name);
bool output_open(const Shown& shown, const Workspace& workspace, const std::string& name);

// What the view's presses do.
struct Actions {
    ui::Handler<void()> close;
    // The settings pane on one of its sections, leaving the main view.
    ui::Handler<void(settings::Section)> open_section;
    // The checkout's servers.
    ui::Handler<void(const std::vector<std::string>& names)> start_all;
    ui::Handler<void()> stop_all;
    ui::Handler<void(const std::string& name)> start_server;
    ui::Handler<void(const std::string& name)> restart_server;
    ui::Handler<void(const std::string& name)> stop_server;
    ui::Handler<void(const std::string& address, ui::Window&)> open_preview;
    ui::Handler<void(const snapshot::ServerSetting&, ui::Window&)> edit_server;
    ui::Handler<void(const Workspace&, const std::string& name)> toggle_output;
    // The checkout's checks and setup.
    ui::Handler<void()> run_checks;
    ui::Handler<void(const tolvane::models::CheckDefinition&, ui::Window&)> edit_check;
    ui::Handler<void()> run_setup;
    ui::Handler<void(const std::string& command, ui::Window&)> edit_setup;
    // A task to fix what failed: what failed, how, and the output's last lines.
    ui::Handler<void(const std::string& what, const std::string& how, const std::vector<std::string>& lines)>
        fix_with_task;
    // The servers in task worktrees.
    ui::Handler<void()> toggle_task_servers;
    ui::Handler<void(const TaskId&)> inspect_task;
    ui::Handler<void(const TaskId&)> stop_task_servers;
    ui::Handler<void(const TaskId&, const std::string& address, ui::Window&)> preview_task;
    // What the output boxes report.
    server_log::Handler log;
};

ui::AnyElement render(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions);
ui::Div checkout(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions);

// The building blocks of every lane.
ui::Div lane(Icon icon, ui::Color tint, std::string title, ui::AnyElement after_title, ui::AnyElement right);
ui::Div lane_row();
ui::Div failure(std::string message, std::vector<ui::AnyElement> offers);
ui::Div way_out(ui::ElementId id, Icon icon, std::string label);

// The Servers lane and its parts.
ui::Div servers(const Shown& shown, const snapshot::ProjectSettings& settings, const Actions& actions);
ui::Div server_row(const Shown& shown, const snapshot::ProjectSettings& settings,
                   const snapshot::ServerSetting& setting, const std::optional<ServerStatus>& status,
                   const Actions& actions);
std::optional<ui::Div> task_servers(const Shown& shown, const Actions& actions);
ui::Div task_group(const Shown& shown, const TaskServers& group, const Actions& actions);

// The Checks and Setup lanes.
ui::Div checks(const snapshot::ProjectSettings& settings, const Actions& actions);
ui::Div check_row(std::size_t index, const snapshot::CheckView& check, bool running, const Actions& actions);
ui::Div setup(const snapshot::ProjectSettings& settings, const Actions& actions);

// What a lane's header says after its title: a pill in a tone, or (without a tone) a small caption.
struct Summary {
    std::string text;
    std::optional<settings_parts::Tone> tone;
    friend bool operator==(const Summary&, const Summary&) = default;
};
Summary checks_summary(const snapshot::ProjectSettings& settings);
Summary setup_summary(const snapshot::ProjectSettings& settings);
// Whether the last setup run on the checkout stopped at its time limit.
bool setup_timed_out(const snapshot::ProjectSettings& settings);

// The names of the project's servers that are not up on the checkout (no status, or a stopped one), in
// the settings' order; and whether any of them is up.
std::vector<std::string> not_up(const snapshot::ProjectSettings& settings,
                                const std::vector<ServerStatus>& statuses);
bool any_up(const snapshot::ProjectSettings& settings, const std::vector<ServerStatus>& statuses);

}  // namespace tolvane_board::main_view
