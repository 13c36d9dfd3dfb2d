// One-press commands on a project's or a task's settings, attachments and the plan file, what selecting a
// task resets, and the loop's prune step.

#include <fmt/format.h>

#include "board/board.hpp"
#include "editing/editor.hpp"
#include "models/text.hpp"
#include "telemetry.hpp"
#include "ui/platform.hpp"

namespace tolvane_board::board {

namespace tt = tolvane::telemetry;

namespace {

constexpr std::string_view TARGET = "tolvane_board::board";

// The cast fixes the precision at nanoseconds, since the system clock's own tick differs between
// standard libraries.
Timestamp utc_now() {
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

// A work that makes one engine call and drops its value.
template <class Call>
Board::Work engine_call(Call call) {
    // The time is taken when the work runs, not when the command was given. An engine error is
    // reduced to its text, the form in which a work reports failure.
    return
        [call = std::move(call)](const tolvane::engine::Engine& engine) -> std::expected<void, std::string> {
            auto result = call(engine, utc_now());
            if (!result) return std::unexpected(result.error().text());
            return {};
        };
}

}  // namespace

// The caller can pass failed to get a refused value back: the settings form uses it to reopen the
// field as typed. With no project selected nothing is started, and failed isn't called.
void Board::set_options(tolvane::engine::OptionChanges changes, ui::Context<Board>& cx, Failed failed) {
    if (!selected_project) return;
    run_in_background("Saving the settings…",
                      engine_call([project = *selected_project, changes = std::move(changes)](
                                      const tolvane::engine::Engine& engine, Timestamp now) {
                          return engine.set_options(project, changes, now);
                      }),
                      cx, std::move(failed));
}

void Board::set_priority(tolvane::models::Priority priority, ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->detail) return;
    run_in_background("Saving…",
                      engine_call([project = snapshot->detail->project, task = snapshot->detail->id,
                                   priority](const tolvane::engine::Engine& engine, Timestamp now) {
                          // Only the priority is named in the edit, so its other fields keep their
                          // default values.
                          return engine.edit_task(project, task, {.priority = priority}, now);
                      }),
                      cx);
}

// The flag chooses the owner of the check: the selected project, or the task whose details are
// loaded. The position goes to the engine as given, and a refusal comes back as text through
// engine_call.
void Board::move_check(std::string name, bool project_check, std::uint64_t position, ui::Context<Board>& cx) {
    if (project_check) {
        if (!selected_project) return;
        run_in_background("Moving the check…",
                          engine_call([project = *selected_project, name = std::move(name), position](
                                          const tolvane::engine::Engine& engine, Timestamp now) {
                              return engine.move_project_check(project, name, position, now);
                          }),
                          cx);
        // The project's case ends here, so moving one of its checks doesn't depend on a task being
        // open.
        return;
    }
    if (!snapshot || !snapshot->detail) return;
    run_in_background(
        "Moving the check…",
        engine_call([project = snapshot->detail->project, task = snapshot->detail->id, name = std::move(name),
                     position](const tolvane::engine::Engine& engine, Timestamp now) {
            return engine.move_task_check(project, task, name, position, now);
        }),
        cx);
}

// The check is found by its name within the shown task; a project check of that name is reached
// through remove_project_check instead.
void Board::remove_task_check(std::string name, ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->detail) return;
    run_in_background(
        "Removing the check…",
        engine_call([project = snapshot->detail->project, task = snapshot->detail->id,
                     name = std::move(name)](const tolvane::engine::Engine& engine, Timestamp now) {
            return engine.remove_task_check(project, task, name, now);
        }),
        cx);
}

void Board::remove_project_check(std::string name, ui::Context<Board>& cx) {
    if (!selected_project) return;
    run_in_background("Removing the check…",
                      engine_call([project = *selected_project, name = std::move(name)](
                                      const tolvane::engine::Engine& engine, Timestamp now) {
                          return engine.remove_project_check(project, name, now);
                      }),
                      cx);
}

void Board::remove_server(std::string name, ui::Context<Board>& cx) {
    if (!selected_project) return;
    run_in_background("Removing the server…",
                      engine_call([project = *selected_project, name = std::move(name)](
                                      const tolvane::engine::Engine& engine, Timestamp now) {
                          return engine.remove_server(project, name, now);
                      }),
                      cx);
}

// Starts only when removal holds a choice: empty means none was made, and its value says whether
// the checkout is deleted as well. Success has selection and panes to clear, so this function sets
// busy and handles the outcome in its own completion.
void Board::remove_project(ui::Context<Board>& cx) {
    if (!snapshot || !removal || !snapshot->project || busy) return;
    auto project = *snapshot->project;
    bool delete_checkout = *removal;
    std::string label = "Removing the project…";
    // Set before the work is spawned, so a second press meets the check above and returns. The
    // completion clears it on failure as well as on success.
    busy = label;
    cx.notify();
    // A refused removal (an agent at work on one of its tasks) leaves everything as it was, its servers
    // and the settings pane included; only a project that is gone has its servers stopped.
    cx.spawn(
        [engine = services.engine, project, delete_checkout, label]() -> std::optional<std::string> {
            // Listed before the removal, because the ids are needed afterwards to stop the tasks'
            // servers, when the project is gone from the store.
            auto tasks = engine->store().list_tasks(project);
            auto removed = engine->remove_project(project, delete_checkout, utc_now());
            if (!removed) {
                // The log gets just the first line of the error, while the whole text is returned
                // for the board to show.
                tolvane::telemetry::info("tolvane_board::board", "work failed",
                                         {{"task", ""},
                                          {"work", label},
                                          {"error", tolvane::telemetry::first_line(removed.error().text())}});
                return removed.error().text();
            }
            if (const auto& host = engine->servers()) {
                // The main checkout and each task are separate workspaces, so stopping the first
                // doesn't cover the others.
                host->stop(tolvane::preview::Workspace::main(project));
                if (tasks)
                    for (const auto& task : *tasks) host->stop(tolvane::preview::Workspace(task.id));
            }
            tolvane::telemetry::info("tolvane_board::board", "work done", {{"task", ""}, {"work", label}});
            return std::nullopt;
        },
        [project](Board& self, std::optional<std::string> failure, ui::Context<Board>& cx) {
            self.busy.reset();
            if (failure) {
                self.pending_problem = std::move(*failure);
            } else if (self.selected_project == project) {
                // Reached only if the removed project is still the selected one. A user who went
                // to another project meanwhile keeps that selection and its open panes.
                self.removal.reset();
                self.settings_open = false;
                self.main_open = false;
                self.selected_project.reset();
                self.selected_task.reset();
            }
            // Comes after the selection is cleared, so the reload doesn't start from a project
            // that is gone. It runs after a refusal too.
            self.reload(cx);
            cx.notify();
        });
}

// The dialog answers later, when the board may no longer exist, so its callback holds a weak
// handle instead of a reference.
void Board::pick_files(ui::Context<Board>& cx) {
    ui::platform().dialogs->open_files(
        {.multiple = true, .directories = false, .accept_label = "Attach"},
        [weak = cx.weak()](std::optional<std::vector<std::filesystem::path>> paths) {
            // No value means nothing was chosen and ends it here; an empty list goes on to
            // attach_files, which ignores it.
            if (!paths) return;
            weak.update([&](Board& self, ui::Context<Board>& cx) {
                self.attach_files(std::move(*paths), cx);
                cx.notify();
            });
        });
}

void Board::pick_plan(ui::Context<Board>& cx) {
    ui::platform().dialogs->open_files(
        {.multiple = false, .directories = false, .accept_label = "Attach"},
        [weak = cx.weak()](std::optional<std::vector<std::filesystem::path>> paths) {
            if (!paths) return;
            weak.update([&](Board& self, ui::Context<Board>& cx) {
                // The form is looked up again when the dialog answers, because it may have been
                // closed or replaced by another kind in the meantime. Then the choice is dropped.
                auto* dialog = self.editing ? std::get_if<editing::NewProject>(&*self.editing) : nullptr;
                if (!dialog) return;
                // An empty list clears a plan picked earlier. The file isn't read here: its path
                // waits in the form until that is committed.
                dialog->plan = paths->empty() ? std::nullopt : std::optional(paths->front());
                cx.notify();
            });
        });
}

// The files are read inside the work, so a large one doesn't hold up the interface.
void Board::attach_files(std::vector<std::filesystem::path> paths, ui::Context<Board>& cx) {
    if (paths.empty()) return;
    if (!snapshot || !snapshot->detail) return;
    respond(
        snapshot->detail->project, snapshot->detail->id, "AttachFiles",
        [paths = std::move(paths)](const tolvane::engine::Engine& engine, const ProjectId& project,
                                   const TaskId& task, Timestamp now) -> std::expected<void, std::string> {
            // Files attached before a failure stay; the ones after it aren't tried.
            for (const auto& path : paths) {
                auto name = path.filename().string();
                // The bare file name becomes the attachment's name: "/tmp/notes.txt" gives
                // "notes.txt", while "/tmp/notes/" gives an empty name and is refused, as is a
                // name that isn't valid UTF-8.
                if (name.empty() || !tolvane::models::is_utf8(name))
                    return std::unexpected(fmt::format("{} isn't a file", path.string()));
                auto bytes = read_whole(path);
                if (!bytes)
                    return std::unexpected(fmt::format("can't read {}: {}", path.string(), bytes.error()));
                auto attached = engine.attach(project, task, name, *bytes, now);
                if (!attached) return std::unexpected(attached.error().text());
            }
            return {};
        },
        cx);
}

// No ids are captured here: the work is handed the project and task as arguments, and the name is
// all it brings along.
void Board::remove_file(std::string name, ui::Context<Board>& cx) {
    respond_here(
        "RemoveFile",
        [name = std::move(name)](const tolvane::engine::Engine& engine, const ProjectId& project,
                                 const TaskId& task, Timestamp now) -> std::expected<void, std::string> {
            auto detached = engine.detach(project, task, name, now);
            if (!detached) return std::unexpected(detached.error().text());
            return {};
        },
        cx);
}

// The caller names the task, so the suggestion needn't belong to the selected one; the project
// comes from the snapshot.
void Board::resolve_suggestion(const TaskId& task, std::uint64_t number, bool accept,
                               ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->project) return;
    // The work's own task parameter hides the outer one, which is a reference and isn't captured,
    // since it may be gone by the time the work runs.
    respond(
        *snapshot->project, task, "ResolveSuggestion",
        [number, accept](const tolvane::engine::Engine& engine, const ProjectId& project, const TaskId& task,
                         Timestamp now) -> std::expected<void, std::string> {
            if (accept) {
                auto accepted = engine.accept_suggestion(project, task, number, now);
                if (!accepted) return std::unexpected(accepted.error().text());
            } else {
                auto dismissed = engine.dismiss_suggestion(project, task, number, now);
                if (!dismissed) return std::unexpected(dismissed.error().text());
            }
            return {};
        },
        cx);
}

// An empty task clears the selection. Menus, the pending confirmation and open forms are dealt
// with before the check for the same task, so choosing the shown task again still closes them.
void Board::select_task(const std::optional<TaskId>& task, ui::Context<Board>& cx) {
    confirming.reset();
    menu_open = false;
    if (task) tt::debug(TARGET, "task opened", {{"task", task->short_form()}});
    priority_menu_open = false;
    // A new task's form belongs to no existing task, so it survives a change of selection with its
    // text; the other forms are dropped.
    if (editing && !std::holds_alternative<editing::NewTask>(*editing)) editing.reset();
    // Choosing the same task stops here, before cancel_note and the reload, so a note being
    // written about it isn't lost.
    if (task == selected_task) {
        cx.notify();
        return;
    }
    // Nothing composed about the task left, nor a log of its servers, stays behind for Copy or Escape.
    cancel_note();
    // Changed after cancel_note, which thus runs while the task being left is still the selected
    // one.
    selected_task = task;
    const auto& host = services.engine->servers();
    // Asked from the host at once, so the previous task's servers aren't shown until the reload is
    // done. Without a task or a host the list is emptied.
    selected_statuses = task && host ? host->statuses(tolvane::preview::Workspace(*task))
                                     : std::vector<tolvane::preview::servers::ServerStatus>{};
    sync_server_logs();
    reload(cx);
    cx.notify();
}

// Drops servers and preview pages of tasks that no longer need them, in two passes: a cheap one
// that looks for any such holding, then one that compares them with the tasks listed in the store.
void Board::prune(ui::Context<Board>& cx, std::function<void(Board&, ui::Context<Board>&)> then) {
    cx.spawn(
        [engine = services.engine, previews = services.previews] {
            // Pages of main checkouts stay; a task's worktree and designs go with the task.
            auto pages = [&](const std::function<bool(const TaskId&)>& keep) {
                previews->retain([&](const tolvane::preview::Workspace& workspace) {
                    if (const auto* t = std::get_if<tolvane::preview::Workspace::Task>(&workspace.value))
                        return keep(t->id);
                    if (const auto* d = std::get_if<tolvane::preview::Workspace::Design>(&workspace.value))
                        return keep(d->id);
                    return true;
                });
            };
            // Listing every project's tasks on each pass is the idle board's largest cost, so a pass
            // first asks, keeping everything, whether any task holds servers or pages at all.
            bool held = false;
            // The assignment's value is true, so retain keeps everything while held records that
            // at least one task was asked about.
            auto note = [&](const TaskId&) { return held = true; };
            const auto& host = engine->servers();
            if (host) host->retain(note);
            // Skipped when the host has already reported a task, as one is enough to need the
            // listing.
            if (previews && !held) pages(note);
            if (!held) return true;

            auto ids = implementing_tasks(engine->store());
            // A failed listing ends the pass with everything kept. Going on with an empty list
            // would make keep refuse every task and stop servers still in use.
            if (!ids) return false;
            // With A and B listed and servers held for B and C, B's are kept and C's are let go.
            auto keep = [&](const TaskId& id) {
                return std::find(ids->begin(), ids->end(), id) != ids->end();
            };
            if (host) host->retain(keep);
            if (previews) pages(keep);
            return true;
        },
        [then = std::move(then)](Board& self, bool, ui::Context<Board>& cx) {
            // The result is ignored, so the caller's next step follows a failed listing too, and a
            // later pass can try again.
            if (then) then(self, cx);
        });
}

}  // namespace tolvane_board::board
