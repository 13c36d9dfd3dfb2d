// Task actions: the busy guard, the second press, and the engine's work on the background pool with its
// outcome told as a notice and followed by a reload.

#include "board/perform.hpp"

#include <fmt/format.h>

#include "board/board.hpp"
#include "editing/editor.hpp"
#include "engine/items.hpp"
#include "engine/notes.hpp"
#include "models/clock.hpp"
#include "telemetry.hpp"
#include "ui/platform.hpp"

namespace tolvane_board::board {

namespace tt = tolvane::telemetry;
using Kind = snapshot::Action::Kind;
using tolvane::models::TaskStage;

namespace {

constexpr std::string_view TARGET = "tolvane_board::board";

using tolvane::models::utc_now;

// The kinds that perform runs only on a second press; the others run on the first.
bool needs_second_press(Kind kind) {
    return kind == Kind::Cancel || kind == Kind::Merge || kind == Kind::Restart;
}

}  // namespace

// Gives the busy text for the work run_action does, so a new Kind needs a case in both switches. A
// move to Building names the worktree, other moves get the plain text.
std::optional<std::string> busy_label(const snapshot::Action& action) {
    switch (action.kind) {
        case Kind::Move:
            return action.stage == TaskStage::Building ? "Creating the worktree…" : "Moving…";
        case Kind::Cancel:
            return "Cancelling…";
        case Kind::ApprovePlan:
            return "Approving…";
        case Kind::ApproveAndBuild:
            return "Creating the worktree…";
        case Kind::CompleteStep:
            return "Committing…";
        case Kind::RunChecks:
            return "Running checks…";
        case Kind::OpenWorktree:
            return std::nullopt;
        case Kind::RetryAgent:
            return "Retrying…";
        case Kind::StartNow:
            return "Starting…";
        case Kind::SkipTriage:
            return "Skipping triage…";
        case Kind::Merge:
            return "Starting the merge…";
        case Kind::Restart:
            return "Starting over…";
    }
    return std::nullopt;
}

std::string error_message(const tolvane::engine::EngineError& error) {
    if (error.kind == tolvane::engine::EngineError::Kind::SetupFailed)
        return "The setup command failed; its output is in the inspector";
    return error.text();
}

// Touches nothing of the board but parts. parts.engine must be set, while servers may be null and
// make_reviewer empty.
std::expected<std::optional<std::string>, std::string> run_action(const ActionParts& parts,
                                                                  const ProjectId& project,
                                                                  const TaskId& task,
                                                                  const snapshot::Action& action) {
    const auto& engine = *parts.engine;
    auto now = utc_now();
    // Brings the engine's results to one type: an error becomes its text, a success an empty
    // optional with any value dropped. An action that succeeds therefore ends without a notice,
    // with just the reload.
    auto done = [](const auto& result) -> std::expected<std::optional<std::string>, std::string> {
        if (!result) return std::unexpected(error_message(result.error()));
        return std::optional<std::string>();
    };
    switch (action.kind) {
        case Kind::Move:
            return done(engine.move_task(project, task, action.stage, now));
        case Kind::Cancel:
            return done(engine.move_task(project, task, TaskStage::Cancelled, now));
        case Kind::ApprovePlan:
            return done(engine.approve_plan(project, task, now));
        case Kind::ApproveAndBuild:
            return done(engine.approve_and_build(project, task, now));
        case Kind::CompleteStep:
            return done(engine.finish_item(project, task, tolvane::models::ItemId::step(action.step),
                                           tolvane::models::ItemDone{}, now));
        case Kind::RunChecks: {
            // Without the agents' configuration the checks run all the same, reviews left to no one.
            std::unique_ptr<tolvane::checks::Reviewer> reviewer;
            if (parts.make_reviewer) {
                if (auto made = parts.make_reviewer()) reviewer = std::move(*made);
            }
            // Hands over the clock function instead of the time read above, so the engine can take
            // the time as the checks proceed. The reviewer is lent as a plain pointer, null if
            // none was made; the unique_ptr here keeps it alive until the call returns.
            return done(engine.run_some_checks(project, task, std::nullopt, utc_now, reviewer.get(),
                                               parts.servers.get()));
        }
        case Kind::OpenWorktree:
            return std::optional<std::string>();
        case Kind::RetryAgent:
            return done(engine.retry_agent(project, task, now));
        case Kind::StartNow:
            return done(engine.start_now(project, task, now));
        case Kind::SkipTriage:
            return done(engine.skip_triage(project, task, now));
        case Kind::Merge:
            return done(engine.confirm_merge(project, task, now));
        case Kind::Restart:
            // The task's workspace is stopped on the server host before the engine starts the task
            // over. Without a host this step is skipped.
            if (parts.servers)
                parts.servers->stop(tolvane::preview::Workspace{tolvane::preview::Workspace::Task{task}});
            return done(engine.restart(project, task, now));
    }
    return std::optional<std::string>();
}

// Takes a press through its gates in order: busy, the second press, opening the worktree, unsent
// feedback on an approval. A press that passes them all reaches run_in_background_about; one made
// while busy changes nothing, not even a waiting confirmation.
void Board::perform(const ProjectId& project, const TaskId& task, snapshot::Action action, ui::Window&,
                    ui::Context<Board>& cx) {
    if (busy) {
        tt::info(TARGET, "action ignored: the board is busy",
                 {{"task", task.short_form()}, {"action", action.debug()}, {"busy", *busy}});
        return;
    }
    TaskAct pressed{task, action};
    // Task and action are matched together. Cancel on task A stores the pair and returns; Cancel
    // on A again matches and goes on, while Merge on A or Cancel on B replaces the pair and waits
    // for its own second press.
    if (needs_second_press(action.kind) && confirming != pressed) {
        confirming = pressed;
        cx.notify();
        return;
    }
    confirming.reset();
    menu_open = false;
    tt::info(TARGET, "action", {{"task", task.short_form()}, {"action", action.debug()}});

    if (action.kind == Kind::OpenWorktree) {
        std::optional<std::filesystem::path> path;
        // Uses the path already loaded when the snapshot's detail is of this task and has a
        // worktree, and otherwise reads the task from the store. If neither gives a path, nothing
        // is opened.
        if (snapshot && snapshot->detail && snapshot->detail->id == task && snapshot->detail->worktree) {
            path = snapshot->detail->worktree->path;
        } else if (auto stored = services.engine->store().load_task(project, task);
                   stored && stored->worktree) {
            path = stored->worktree->path;
        }
        if (!path) return;
        auto opened =
            services.open_in_editor ? services.open_in_editor(*path) : [&]() -> std::optional<std::string> {
            // The user's editor, with the worktree as one argument of its own.
            auto result = board::open_in_editor(*path);
            if (!result) return result.error();
            return std::nullopt;
        }();
        // A value here is the error text, so an empty optional means success. Opening sets neither
        // busy nor performing and starts no reload.
        if (opened) {
            pending_problem = *opened;
            cx.notify();
        }
        return;
    }

    bool approving = action.kind == Kind::ApprovePlan || action.kind == Kind::ApproveAndBuild;
    if (approving && snapshot && snapshot->detail && snapshot->detail->id == task) {
        // An approval stops here while the drafts would change the plan, and the drafts stay as
        // they are.
        if (batch_changes_plan(*snapshot->detail)) {
            pending_problem = "Send your feedback on the plan first, or discard it";
            cx.notify();
            return;
        }
        // Answers that only confirm the agent's picks go with the approval rather than as feedback.
        drafts.erase(task);
        keep_batch(task);
    }

    auto label = busy_label(action).value_or("Working…");
    auto tone = action.kind == Kind::Merge ? notices::Tone::ProblemWaiting : notices::Tone::Problem;
    performing = pressed;
    // The copied shared_ptrs keep the engine and the server host alive for the work, even if the
    // board goes away meanwhile.
    ActionParts parts{services.engine, services.engine->servers(), services.make_reviewer};
    run_in_background_about(
        std::move(label), std::pair{project, task}, tone,
        [parts, project, task, action] { return run_action(parts, project, task, action); }, cx);
}

// Runs one piece of work at a time. The work itself gets no access to the board; the last lambda
// receives the board again for the outcome. With about set, the outcome is told as a notice on
// that task; without it, the text goes to pending_problem or startup_notice.
void Board::run_in_background_about(std::string label, std::optional<std::pair<ProjectId, TaskId>> about,
                                    notices::Tone tone, std::function<WorkResult()> work,
                                    ui::Context<Board>& cx) {
    if (busy) {
        tt::info(TARGET, "work not started: the board is busy", {{"work", label}, {"busy", *busy}});
        return;
    }
    // Set before the spawn, so a press that arrives ahead of the work is already refused.
    busy = label;
    cx.notify();
    std::string task_id = about ? about->second.short_form() : std::string();
    cx.spawn(
        [work = std::move(work), label, task_id] {
            auto started = std::chrono::steady_clock::now();
            auto result = work();
            auto took = tt::duration_text(std::chrono::steady_clock::now() - started);
            if (result) {
                tt::info(TARGET, "work done", {{"task", task_id}, {"work", label}, {"took", took}});
            } else {
                tt::info(TARGET, "work failed",
                         {{"task", task_id},
                          {"work", label},
                          {"took", took},
                          {"error", tt::first_line(result.error())}});
            }
            return result;
        },
        [about, tone](Board& self, WorkResult result, ui::Context<Board>& cx) {
            // Cleared on success and failure alike; left set, busy would make perform ignore later
            // presses.
            self.busy.reset();
            self.performing.reset();
            if (!result) {
                if (about) {
                    self.tell(tone, std::move(result.error()), about, cx);
                } else {
                    self.pending_problem = std::move(result.error());
                }
            } else if (*result) {
                // The outer result says the work succeeded, the inner optional whether it has a
                // text to tell.
                if (about) {
                    self.tell(notices::Tone::Told, std::move(**result), about, cx);
                } else {
                    self.startup_notice = std::move(**result);
                }
            }
            cx.notify();
            // Reloads after a failure too, since the work may have changed the task before it
            // failed.
            self.reload(cx);
        });
}

}  // namespace tolvane_board::board
