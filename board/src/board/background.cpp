// The board's work off the UI thread: guarded work under a busy label, one at a time, and responses about
// one task that neither wait for nor block anything.

#include <fmt/format.h>

#include "board/board.hpp"
#include "models/clock.hpp"
#include "telemetry.hpp"

namespace tolvane_board::board {

namespace tt = tolvane::telemetry;

namespace {

constexpr std::string_view TARGET = "tolvane_board::board";
// Responses log under a target of their own, so they can be filtered apart from the guarded work.
constexpr std::string_view RESPOND_TARGET = "tolvane_board::board::respond";

using tolvane::models::utc_now;

}  // namespace

// The first closure does the work and returns the error text, or nullopt on success; the second
// gets that result together with the board. The work closure holds its own copy of the engine
// pointer and the label, and never touches the board.
void Board::run_in_background(std::string label, Work work, ui::Context<Board>& cx, Failed failed) {
    // Work asked for while other work runs is dropped, not queued: neither the work nor its failed
    // handler is called, and the log line is the only trace.
    if (busy) {
        tt::info(TARGET, "work not started: the board is busy", {{"work", label}, {"busy", *busy}});
        return;
    }
    // Set before the spawn, so a second call made before the work has begun is already turned
    // away.
    busy = label;
    cx.notify();
    cx.spawn(
        [engine = services.engine, label, work = std::move(work)]() -> std::optional<std::string> {
            auto started = std::chrono::steady_clock::now();
            auto outcome = work(*engine);
            auto took = tt::duration_text(std::chrono::steady_clock::now() - started);
            if (outcome) {
                tt::info(TARGET, "work done", {{"task", ""}, {"work", label}, {"took", took}});
                return std::nullopt;
            }
            tt::info(
                TARGET, "work failed",
                {{"task", ""}, {"work", label}, {"took", took}, {"error", tt::first_line(outcome.error())}});
            return outcome.error();
        },
        [failed = std::move(failed)](Board& self, std::optional<std::string> failure,
                                     ui::Context<Board>& cx) {
            // Cleared before the failed handler runs, so the handler can start guarded work of its
            // own without being refused as busy.
            self.busy.reset();
            self.performing.reset();
            // A handler takes the failure over entirely, and pending_problem is then left as it
            // was. Only a success clears the pending note.
            if (failure && failed) {
                failed(self, std::move(*failure), cx);
            } else if (failure) {
                self.pending_problem = std::move(*failure);
            } else {
                self.pending_note.reset();
            }
            // Reloads after a failure too, since the work may have changed something before it
            // failed. It comes after the handler because reload copies the selection and the
            // filter when called, and so picks up what the handler changed.
            self.reload(cx);
            cx.notify();
        });
}

namespace respond {

// Runs the work in the calling thread and logs its start, its outcome and the time it took. The
// label is only a view, so the caller's string has to last until this returns; respond's closure
// owns it. Returns the error text, or nullopt on success.
std::optional<std::string> send_response(const tolvane::engine::Engine& engine, const ProjectId& project,
                                         const TaskId& task, std::string_view label, Timestamp now,
                                         const Board::TaskWork& work) {
    auto id = task.short_form();
    tt::info(RESPOND_TARGET, "action", {{"task", id}, {"action", std::string(label)}});
    auto started = std::chrono::steady_clock::now();
    auto outcome = work(engine, project, task, now);
    auto took = tt::duration_text(std::chrono::steady_clock::now() - started);
    if (outcome) {
        tt::info(RESPOND_TARGET, "work done", {{"task", id}, {"work", std::string(label)}, {"took", took}});
        return std::nullopt;
    }
    tt::info(RESPOND_TARGET, "work failed",
             {{"task", id},
              {"work", std::string(label)},
              {"took", took},
              {"error", tt::first_line(outcome.error())}});
    return outcome.error();
}

}  // namespace respond

// Neither reads nor sets busy, so several responses can be under way at once and may finish in a
// different order from the one they were started in.
void Board::respond(const ProjectId& project, const TaskId& task, std::string action, TaskWork work,
                    ui::Context<Board>& cx, Then then) {
    cx.spawn(
        [engine = services.engine, project, task, action, work = std::move(work)] {
            // The clock is read when the work starts, not when the user acted, so the time handed
            // to the work leaves out any wait before the closure runs.
            return respond::send_response(*engine, project, task, action, utc_now(), work);
        },
        [then = std::move(then)](Board& self, std::optional<std::string> failure, ui::Context<Board>& cx) {
            // Noted before the text is moved out, because then still has to be told whether the
            // work succeeded.
            bool failed = failure.has_value();
            if (failure) self.pending_problem = std::move(*failure);
            // Called on success and on failure alike, and before the reload, so a selection it
            // changes is the one that gets loaded.
            if (then) then(self, !failed, cx);
            self.reload(cx);
            cx.notify();
        });
}

void Board::respond_here(std::string action, TaskWork work, ui::Context<Board>& cx) {
    if (!snapshot || !snapshot->detail) return;
    // These ids are references into the snapshot, which a later reload replaces; respond copies
    // them into its closure before it returns, so the work doesn't depend on the snapshot staying.
    respond(snapshot->detail->project, snapshot->detail->id, std::move(action), std::move(work), cx);
}

}  // namespace tolvane_board::board
