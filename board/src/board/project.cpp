// The project's own checkout: opening the main view, its servers' commands, running its setup and checks
// there, and turning what fails there into a task.

#include "board/project.hpp"

#include <fmt/format.h>

#include "board/board.hpp"
#include "board/perform.hpp"
#include "models/clock.hpp"
#include "telemetry.hpp"

namespace tolvane_board::board {

namespace {

using tolvane::engine::EngineError;
using tolvane::preview::Workspace;
using tolvane::preview::servers::ServerStatus;

using tolvane::models::utc_now;

// Work on the checkout off the UI thread with neither guard nor label (the main view shows its progress);
// the failure's text it gives becomes the board's problem.
template <class Work>
void telling_failure(ui::Context<Board>& cx, Work work) {
    // The work answers with a failure's text, or with nothing when it succeeded. The closing
    // function then runs with the board at hand, so the work itself never touches the board's
    // fields.
    cx.spawn(std::move(work), [](Board& self, std::optional<std::string> failure, ui::Context<Board>& cx) {
        // A success returns before pending_problem is written, so a problem already waiting there
        // isn't wiped by work that went well.
        if (!failure) return;
        self.pending_problem = std::move(*failure);
        cx.notify();
    });
    // Runs as soon as the work has been handed over, without waiting for its outcome; a failure
    // notifies again when it arrives.
    cx.notify();
}

}  // namespace

namespace project {

// Asks the host for each task's statuses and keeps the order of the tasks given. The result can be
// shorter than the list: of three tasks where only the second has servers, one entry comes back.
std::vector<TaskServers> task_servers(std::span<const tolvane::models::Task> tasks,
                                      const tolvane::preview::servers::ServerHost& host) {
    std::vector<TaskServers> out;
    for (const auto& task : tasks) {
        auto statuses = host.statuses(Workspace(task.id));
        if (statuses.empty()) continue;
        // A task without a worktree still gets its entry, just with no branch.
        std::optional<std::string> branch;
        if (task.worktree) branch = task.worktree->branch;
        out.push_back(TaskServers{task.id, task.title, std::move(branch), std::move(statuses)});
    }
    return out;
}

}  // namespace project

// ---- Opening ----

void Board::open_main(ui::Context<Board>& cx) {
    main_open = true;
    diff.reset();
    conversation.reset();
    // Both lists are emptied before anything is looked up, so a missing project, a missing host or
    // a failed task listing leaves them empty instead of showing what an earlier opening found.
    main_statuses.clear();
    task_servers.clear();
    // The host can be null, which is why it is tested along with the project before use.
    const auto& host = services.engine->servers();
    if (snapshot && snapshot->project && host) {
        main_statuses = host->statuses(Workspace::main(*snapshot->project));
        // A listing that fails is passed over quietly: the checkout's own statuses stay filled in
        // and only the tasks' servers are absent.
        if (auto tasks = services.engine->store().list_tasks(*snapshot->project))
            task_servers = project::task_servers(*tasks, *host);
    }
    // Comes after the statuses are replaced, the same order main_servers_job keeps.
    sync_server_logs();
    cx.notify();
}

// Does nothing without loaded settings or an editor opener. The opener's answer is an error text,
// so an empty answer means it worked and the board has nothing to redraw.
void Board::open_checkout(ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->settings) return;
    if (!services.open_in_editor) return;
    if (auto error = services.open_in_editor(snapshot->settings->root_path)) {
        pending_problem = std::move(*error);
        cx.notify();
    }
}

// ---- The checkout's servers ----

void Board::main_servers_job(MainJob job, ui::Context<Board>& cx) {
    // The shared path of the five server commands below: each passes a job that acts on the host,
    // and this runs it, reads the statuses again and brings both back to the board.
    if (!snapshot || !snapshot->project) return;
    // The project is copied out of the snapshot here, so the job keeps working on the same project
    // even if the board's snapshot changes meanwhile.
    cx.spawn(
        [engine = services.engine, host = services.engine->servers(), project = *snapshot->project,
         job = std::move(job)] {
            std::optional<std::string> failure;
            if (auto done = job(*engine, *host, project); !done) failure = done.error().text();
            // Read after the job whether or not it failed, because a job can fail halfway and
            // still have changed which servers run.
            return std::pair{failure, host->statuses(Workspace::main(project))};
        },
        [](Board& self, std::pair<std::optional<std::string>, std::vector<ServerStatus>> outcome,
           ui::Context<Board>& cx) {
            self.main_statuses = std::move(outcome.second);
            self.sync_server_logs();
            // Written only on failure, so a successful command leaves an earlier problem in place.
            if (outcome.first) self.pending_problem = std::move(*outcome.first);
            cx.notify();
        });
}

void Board::start_main_server(std::string name, ui::Context<Board>& cx) {
    main_servers_job(
        [name = std::move(name)](const tolvane::engine::Engine& engine, tolvane::engine::ServerHost& host,
                                 const ProjectId& project) -> std::expected<void, EngineError> {
            if (auto started = engine.start_main_server(project, name, host); !started)
                return std::unexpected(started.error());
            return {};
        },
        cx);
}

// Gives no failure of its own: the job reports success once the host has been told to stop the
// server.
void Board::stop_main_server(std::string name, ui::Context<Board>& cx) {
    main_servers_job(
        [name = std::move(name)](const tolvane::engine::Engine&, tolvane::engine::ServerHost& host,
                                 const ProjectId& project) -> std::expected<void, EngineError> {
            host.stop_server(Workspace::main(project), name);
            return {};
        },
        cx);
}

void Board::restart_main_server(std::string name, ui::Context<Board>& cx) {
    main_servers_job(
        [name = std::move(name)](const tolvane::engine::Engine& engine, tolvane::engine::ServerHost& host,
                                 const ProjectId& project) -> std::expected<void, EngineError> {
            // The stop has to precede the start. If the start then fails, the old server has
            // already been told to stop, and the refreshed statuses show what is left.
            host.stop_server(Workspace::main(project), name);
            if (auto started = engine.start_main_server(project, name, host); !started)
                return std::unexpected(started.error());
            return {};
        },
        cx);
}

void Board::start_all_main_servers(std::vector<std::string> names, ui::Context<Board>& cx) {
    main_servers_job(
        [names = std::move(names)](const tolvane::engine::Engine& engine, tolvane::engine::ServerHost& host,
                                   const ProjectId& project) -> std::expected<void, EngineError> {
            for (const auto& name : names) {
                // Starts go in the order given and end at the first failure. With a, b and c where
                // b fails, a stays started, c is never tried, and b's error becomes the board's
                // problem.
                if (auto started = engine.start_main_server(project, name, host); !started)
                    return std::unexpected(started.error());
            }
            return {};
        },
        cx);
}

void Board::stop_all_main_servers(ui::Context<Board>& cx) {
    main_servers_job(
        [](const tolvane::engine::Engine&, tolvane::engine::ServerHost& host,
           const ProjectId& project) -> std::expected<void, EngineError> {
            // Stops by workspace, not by name, so it needs no list from the caller.
            host.stop(Workspace::main(project));
            return {};
        },
        cx);
}

void Board::open_main_preview(std::string address, ui::Window& window, ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->project) return;
    open_preview_in(tolvane::preview::Workspace::main(*snapshot->project), std::move(address), window, cx);
}

// Needs no snapshot check here: open_preview_in takes the project from the open task's detail and
// gives up when there is none.
void Board::open_task_preview(const TaskId& task, std::string address, ui::Window& window,
                              ui::Context<Board>& cx) {
    open_preview_in(tolvane::preview::Workspace::task(task), std::move(address), window, cx);
}

// ---- Setup and checks on the checkout ----

void Board::run_main_setup(ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->project) return;
    // Like every other engine call the board starts, one at a time: a second press while it runs, or while
    // other work runs, starts nothing.
    run_in_background(
        "Running the setup command…",
        [project =
             *snapshot->project](const tolvane::engine::Engine& engine) -> std::expected<void, std::string> {
            if (auto ran = engine.run_main_setup(project, utc_now); !ran)
                return std::unexpected(ran.error().text());
            return {};
        },
        cx);
}

// Works on the task's worktree, not the checkout, and takes both ids from the caller, so it
// doesn't depend on the snapshot.
void Board::rerun_setup(const ProjectId& project, const TaskId& task, ui::Context<Board>& cx) {
    run_in_background(
        "Running the setup command…",
        [project, task](const tolvane::engine::Engine& engine) -> std::expected<void, std::string> {
            if (auto ready = engine.prepare_worktree(project, task, utc_now); !ready)
                return std::unexpected(error_message(ready.error()));
            return {};
        },
        cx);
}

void Board::run_main_checks(ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->project) return;
    telling_failure(cx,
                    [engine = services.engine, project = *snapshot->project]() -> std::optional<std::string> {
                        auto ran = engine->run_main_checks(project, utc_now, engine->servers().get());
                        if (!ran) return ran.error().text();
                        return std::nullopt;
                    });
}

void Board::fix_with_task(std::string what, std::string verb, std::vector<std::string> lines,
                          ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->project) return;
    // No busy label and no busy guard: making a task never waits for other work, nor holds it up.
    std::string place = "the project's checkout";
    // Stays empty when the head isn't known, and the description then simply leaves out the
    // commit.
    std::string head;
    if (snapshot->settings && snapshot->settings->head) {
        const auto& h = *snapshot->settings->head;
        place = h.branch;
        head = fmt::format(" at {} (\"{}\")", h.short_id, h.subject);
    }
    // With what "Tests", verb "failed" and branch main, the title reads "Fix: Tests failed on
    // main".
    auto title = fmt::format("Fix: {} {} on {}", what, verb, place);
    auto description = fmt::format(
        "{} {} on {}{}, the project's own checkout. The end of its output is attached. It's fixed when {} "
        "works there again.",
        what, verb, place, head, what);
    // Every line gets its own newline, the last included: "a" and "b" become four bytes.
    std::string bytes;
    for (const auto& line : lines) {
        bytes += line;
        bytes += '\n';
    }
    if (lines.empty()) bytes.push_back('\n');  // no lines is one empty line
    cx.spawn(
        [engine = services.engine, project = *snapshot->project, title = std::move(title),
         description = std::move(description),
         bytes = std::move(bytes)]() -> std::expected<std::string, std::string> {
            // One time is taken for both steps, so the task and its attachment carry the same
            // moment.
            auto now = utc_now();
            auto made =
                engine->create_task(project,
                                    tolvane::engine::NewTask{.title = title,
                                                             .description = description,
                                                             .dependencies = {},
                                                             .priority = tolvane::models::Priority::High},
                                    now);
            if (!made) return std::unexpected(made.error().text());
            // Needs the new task's id, so it can only follow the creation. If it fails, the task
            // already exists without its output, and the board reports the error.
            auto attached = engine->attach(project, made->id, "output.txt", bytes, now);
            if (!attached) return std::unexpected(attached.error().text());
            return attached->first.title;
        },
        [](Board& self, std::expected<std::string, std::string> outcome, ui::Context<Board>& cx) {
            if (outcome) {
                self.pending_note =
                    fmt::format("Made \"{}\", high priority, for triage, with the output attached", *outcome);
            } else {
                self.pending_problem = std::move(outcome.error());
            }
            // Reloads on failure too, since a failed attachment still leaves a new task to show.
            self.reload(cx);
            cx.notify();
        });
}

}  // namespace tolvane_board::board
