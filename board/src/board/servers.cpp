// The board's server logs: one per shown server, fed from the status lists the board holds, with the
// pointer's selection, copying and the output toggles; and the selected task's server commands.

#include <fmt/format.h>

#include <memory>

#include "board/board.hpp"
#include "board/perform.hpp"
#include "models/clock.hpp"
#include "ui/platform.hpp"

namespace tolvane_board::board {

namespace {

using tolvane::preview::Workspace;
using tolvane::preview::servers::ServerStatus;

using tolvane::models::utc_now;

// The switch has no default, so a compiler can warn when an action is added without a label. The
// empty text is reached only by a value outside the three cases.
std::string_view all_label(ServerAction action) {
    switch (action) {
        case ServerAction::Start:
            return "Starting servers…";
        case ServerAction::Stop:
            return "Stopping servers…";
        case ServerAction::Restart:
            return "Restarting servers…";
    }
    return "";
}

std::string_view one_label(ServerAction action) {
    switch (action) {
        case ServerAction::Start:
            return "Starting the server…";
        case ServerAction::Stop:
            return "Stopping the server…";
        case ServerAction::Restart:
            return "Restarting the server…";
    }
    return "";
}

// A start that the services' files held back says where the user allows them; after a yes, that they
// changed since they were shown.
std::string refusal(const tolvane::preview::servers::ServerHost& host, const TaskId& task,
                    const tolvane::engine::EngineError& error, bool allowed) {
    // Whether the services' files were the cause is asked of the host after the failed start, not
    // read from the error; for other causes the error's text stands alone. allowed is true only
    // when the start came from allow_services, so the user is sent back to look at the files again
    // and not simply told to allow them.
    auto text = error_message(error);
    if (!host.refused_service_files(Workspace(task))) return text;
    if (allowed)
        return text + ". They changed since they were shown: allow them as they are now in Waiting on you";
    return text + ". Allow them with Allow and start in Waiting on you";
}

}  // namespace

// ---- The logs ----

std::optional<Workspace> Board::main_workspace() const {
    // The main workspace counts only while it is open. Once it is closed, the next refresh
    // compares the held statuses with an empty list and so clears them.
    if (snapshot && selected_project && main_open) return Workspace::main(*selected_project);
    return std::nullopt;
}

// The map is built anew from the three status lists. A log that is still wanted is moved across
// with its selection, a new server gets a fresh one, and logs no list names any more go with the
// old map. Call it after any of the lists changes, or the logs shown lag behind them.
void Board::sync_server_logs() {
    std::optional<Workspace> selected;
    if (selected_task) selected = Workspace(*selected_task);
    auto main = main_workspace();
    decltype(server_logs) fresh;
    auto walk = [&](const Workspace& workspace, const std::vector<ServerStatus>& statuses) {
        for (const auto& status : statuses) {
            LogKey key{workspace, status.name};
            // The selected task's servers can be listed in task_servers too. The first list walked
            // wins, so selected_statuses goes before the group's. Without this check the second
            // listing would make a new log for a key whose own log has already moved over.
            if (fresh.contains(key)) continue;
            auto node = server_logs.extract(key);
            auto log = node ? std::move(node.mapped()) : server_log::ServerLog::make(key);
            log.update(status);
            fresh.emplace(std::move(key), std::move(log));
        }
    };
    if (selected) walk(*selected, selected_statuses);
    if (main) walk(*main, main_statuses);
    for (const auto& group : task_servers) walk(Workspace(group.task), group.servers);
    server_logs = std::move(fresh);
}

// The pointer leads into server_logs and must not be kept past the next sync_server_logs, which
// replaces the map.
const server_log::ServerLog* Board::server_log(const Workspace& workspace, const std::string& name) const {
    auto found = server_logs.find(LogKey{workspace, name});
    return found == server_logs.end() ? nullptr : &found->second;
}

// Open outputs are kept by key, apart from the logs, so sync_server_logs doesn't close them: a
// server that leaves the lists and comes back is still open.
bool Board::server_output_open(const Workspace& workspace, const std::string& name) const {
    return open_outputs.contains(LogKey{workspace, name});
}

void Board::toggle_server_output(const Workspace& workspace, const std::string& name,
                                 ui::Context<Board>& cx) {
    LogKey key{workspace, name};
    if (!open_outputs.erase(key)) open_outputs.insert(std::move(key));
    cx.notify();
}

server_log::Handler Board::log_handler(ui::Context<Board>& cx) const {
    // Shared, so many log views can hold the same handler. It has only a weak handle to the board
    // and so doesn't keep the board alive by itself.
    return std::make_shared<
        const std::function<void(const LogKey&, const server_log::LogEvent&, ui::Window&)>>(
        [weak = cx.weak()](const LogKey& key, const server_log::LogEvent& event, ui::Window& window) {
            weak.update(
                [&](Board& board, ui::Context<Board>& cx) { board.log_event(key, event, window, cx); });
        });
}

void Board::log_event(const LogKey& key, const server_log::LogEvent& event, ui::Window& window,
                      ui::Context<Board>& cx) {
    using namespace server_log;
    if (const auto* press = std::get_if<Press>(&event)) {
        select_in_log(key, press->line, press->column, press->clicks, window, cx);
    } else if (const auto* drag = std::get_if<Drag>(&event)) {
        auto found = server_logs.find(key);
        if (found == server_logs.end()) return;
        auto& selection = found->second.selection;
        // A drag moves only the head; the anchor stays put. Without a selection in this log, or
        // once the release has ended the dragging, it changes nothing.
        if (selection && selection->dragging) selection->head = Place{drag->line, drag->column};
        cx.notify();
    } else if (std::holds_alternative<Release>(event)) {
        // Goes over all the logs, not just the one the event names, so a drag ends even if the
        // pointer comes up over another log.
        for (auto& [k, log] : server_logs) {
            if (!log.selection) continue;
            log.selection->dragging = false;
            // Where head and anchor are the same place nothing is selected, so a plain click
            // leaves no empty selection behind.
            if (log.selection->anchor == log.selection->head) log.selection.reset();
        }
        cx.notify();
    } else if (std::holds_alternative<CopyAll>(event)) {
        copy_log(key, cx);
    } else if (const auto* line = std::get_if<CopyLine>(&event)) {
        copy_log_line(key, line->line, cx);
    }
}

void Board::select_in_log(const LogKey& key, std::size_t line, std::size_t column, int clicks,
                          ui::Window& window, ui::Context<Board>& cx) {
    // At most one log has a selection, so the others are cleared before this one selects, even if
    // the pressed log itself is gone by now.
    for (auto& [k, log] : server_logs)
        if (!(k == key)) log.selection.reset();
    if (auto found = server_logs.find(key); found != server_logs.end())
        found->second.select(line, column, clicks);
    // The board's keys (copy, escape) reach the board from here on.
    window.focus(focus_handle);
    cx.notify();
}

void Board::copy_log_line(const LogKey& key, std::size_t line, ui::Context<Board>&) {
    auto found = server_logs.find(key);
    // The line number comes with the event, so it is checked against the log as it is now; one
    // past the end copies nothing.
    if (found == server_logs.end() || line >= found->second.lines->size()) return;
    ui::platform().clipboard->write_text(found->second.line(line));
}

void Board::copy_log(const LogKey& key, ui::Context<Board>&) {
    auto found = server_logs.find(key);
    if (found == server_logs.end()) return;
    ui::platform().clipboard->write_text(found->second.text());
}

// ---- The selected task's servers ----

void Board::server_action(ServerAction action, ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->detail) return;
    // The job takes its own copies, since another task may be selected before it runs in the
    // background.
    auto project = snapshot->detail->project;
    auto task = snapshot->detail->id;
    run_in_background(
        std::string(all_label(action)),
        [action, project, task](const tolvane::engine::Engine& engine) -> std::expected<void, std::string> {
            auto& host = *engine.servers();
            // Stop does only this step, Start skips it, and Restart does it and goes on to start.
            // A restart that fails to start isn't undone: the stop has already been carried out.
            if (action != ServerAction::Start) host.stop(task);
            if (action == ServerAction::Stop) return {};
            auto started = engine.start_servers(project, task, host, utc_now);
            if (!started) return std::unexpected(refusal(host, task, started.error(), false));
            return {};
        },
        cx);
}

void Board::one_server_action(std::string name, ServerAction action, ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->detail) return;
    auto project = snapshot->detail->project;
    auto task = snapshot->detail->id;
    run_in_background(
        std::string(one_label(action)),
        [action, project, task,
         name = std::move(name)](const tolvane::engine::Engine& engine) -> std::expected<void, std::string> {
            auto& host = *engine.servers();
            // The same steps as in server_action, for the one named server; the task's others
            // aren't part of the call.
            if (action != ServerAction::Start) host.stop_server(task, name);
            if (action == ServerAction::Stop) return {};
            auto started = engine.start_server(project, task, name, host, utc_now);
            if (!started) return std::unexpected(refusal(host, task, started.error(), false));
            return {};
        },
        cx);
}

void Board::allow_services(const ProjectId& project, const TaskId& task, std::string fingerprint,
                           ui::Context<Board>& cx) {
    run_in_background(
        "Starting servers…",
        [project, task, fingerprint = std::move(fingerprint)](
            const tolvane::engine::Engine& engine) -> std::expected<void, std::string> {
            auto& host = *engine.servers();
            // The fingerprint goes along with the user's yes, so the engine is told which state of
            // the files was allowed. A refusal from here is worded as one after a yes.
            auto started = engine.allow_services(project, task, fingerprint, host, utc_now);
            if (!started) return std::unexpected(refusal(host, task, started.error(), true));
            return {};
        },
        cx);
}

void Board::stop_task_servers(const TaskId& task, ui::Context<Board>& cx) {
    // The stop runs in a job that has only the host and the task, not the board. The second
    // function gets the board back afterwards, and only there is its state changed.
    cx.spawn(
        [host = services.engine->servers(), task] {
            host->stop(task);
            return true;
        },
        [task](Board& self, bool, ui::Context<Board>& cx) {
            std::erase_if(self.task_servers, [&](const project::TaskServers& g) { return g.task == task; });
            // Asked when the stop is done, not when it was begun: if the user has gone to another
            // task meanwhile, that task's statuses must stay.
            if (self.selected_task == task) self.selected_statuses.clear();
            cx.notify();
        });
}

// ---- The loop's refresh ----

void Board::refresh_server_statuses(ui::Context<Board>& cx) {
    // Fresh statuses are compared with the held ones, and the logs are rebuilt and the board
    // redrawn only when a list differs, so a quiet round of the loop costs no redraw. With no task
    // selected the fresh list is empty, which clears the old task's statuses.
    const auto& host = services.engine->servers();
    if (!host) return;
    std::vector<ServerStatus> selected;
    if (selected_task) selected = host->statuses(Workspace(*selected_task));
    std::vector<ServerStatus> main;
    if (auto workspace = main_workspace()) main = host->statuses(*workspace);
    bool changed = false;
    if (selected != selected_statuses) {
        selected_statuses = std::move(selected);
        changed = true;
    }
    if (main != main_statuses) {
        main_statuses = std::move(main);
        changed = true;
    }
    if (!changed) return;
    // Both lists must be in place by now, because the logs are built from them.
    sync_server_logs();
    cx.notify();
}

void Board::refresh_task_groups(ui::Context<Board>& cx,
                                std::function<void(Board&, ui::Context<Board>&)> then) {
    // With no main workspace open the groups aren't read and the held ones stay as they are, but
    // then still runs, so a caller can count on it either way. It may be empty.
    if (!snapshot || !selected_project || !main_open) {
        if (then) then(*this, cx);
        return;
    }
    cx.spawn(
        [engine = services.engine, project = *selected_project] {
            auto tasks = engine->store().list_tasks(project);
            // A task list that can't be read gives no groups, the same as a project without any,
            // so the groups held so far are cleared and no error is shown from here.
            if (!tasks || !engine->servers()) return std::vector<project::TaskServers>{};
            return project::task_servers(*tasks, *engine->servers());
        },
        [then = std::move(then)](Board& self, std::vector<project::TaskServers> groups,
                                 ui::Context<Board>& cx) {
            if (groups != self.task_servers) {
                self.task_servers = std::move(groups);
                self.sync_server_logs();
                cx.notify();
            }
            // Runs whether the groups changed or not, and after the logs are rebuilt, so it sees
            // both up to date.
            if (then) then(self, cx);
        });
}

}  // namespace tolvane_board::board
