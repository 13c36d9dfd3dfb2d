/*
 * Turns the user's answers on a task into engine calls. Each call is handed to the board's
 * respond_here as a label and a callback, which gets the engine, project, task and time and
 * returns either nothing or the error's text. The callbacks capture copies of what was answered
 * rather than reading the board when they run. Drafting a finding works differently: it calls no
 * engine method and adds a note to the board's drafts, which are kept per task.
 */
#include "task_panel/responses.hpp"

#include "snapshot/views.hpp"

namespace tolvane_board::inspector::respond {

using tolvane::engine::Engine;
using tolvane::models::ProjectId;
using tolvane::models::TaskId;
using tolvane::models::Timestamp;

namespace {

// Reduces an engine result to success or error text; a value in a successful result is dropped.
template <typename R>
std::expected<void, std::string> done(const R& result) {
    if (!result) return std::unexpected(result.error().text());
    return {};
}

}  // namespace

void settle_suggestions(Board& board, bool accept, bool plan, BoardContext& cx) {
    if (!board.snapshot || !board.snapshot->detail) return;
    const auto& detail = *board.snapshot->detail;
    // The answers and the starting mode are worked out from the snapshot here, before the callback
    // runs, so it applies what was on screen.
    auto answers = snapshot::settle_all(detail.suggestions, accept, plan);
    bool first_tasks = detail.starts == tolvane::models::Starting::FirstTasks;
    board.respond_here(
        "SettleSuggestions",
        [answers, plan, accept, first_tasks](const Engine& engine, const ProjectId& project,
                                             const TaskId& task,
                                             Timestamp now) -> std::expected<void, std::string> {
            // The first failure ends the run with its text: later suggestions aren't settled, and
            // the task is neither moved nor closed.
            for (const auto& [number, yes] : answers) {
                if (yes) {
                    if (auto r = engine.accept_suggestion(project, task, number, now); !r)
                        return std::unexpected(r.error().text());
                } else if (auto r = engine.dismiss_suggestion(project, task, number, now); !r) {
                    return std::unexpected(r.error().text());
                }
            }
            // Planning wins over closing: with plan set, a first-tasks task is moved to Planning
            // and close_first_tasks isn't called.
            if (plan) return done(engine.move_task(project, task, tolvane::models::TaskStage::Planning, now));
            if (accept && first_tasks) return done(engine.close_first_tasks(project, task, now));
            return {};
        },
        cx);
}

void dismiss_finding(Board& board, tolvane::models::FindingRef finding, BoardContext& cx) {
    board.respond_here(
        "DismissFinding",
        [finding](const Engine& engine, const ProjectId& project, const TaskId& task, Timestamp now) {
            return done(engine.dismiss_finding(project, task, finding, now));
        },
        cx);
}

void restore_finding(Board& board, tolvane::models::FindingRef finding, BoardContext& cx) {
    board.respond_here(
        "RestoreFinding",
        [finding](const Engine& engine, const ProjectId& project, const TaskId& task, Timestamp now) {
            return done(engine.restore_finding(project, task, finding, now));
        },
        cx);
}

void choose_answer(Board& board, std::uint64_t option, BoardContext& cx) {
    board.respond_here(
        "ChooseAnswer",
        [option](const Engine& engine, const ProjectId& project, const TaskId& task, Timestamp now) {
            return done(engine.choose_answer(project, task, option, now));
        },
        cx);
}

void split_plan(Board& board, BoardContext& cx) {
    board.respond_here(
        "ShapePlan",
        [](const Engine& engine, const ProjectId& project, const TaskId& task, Timestamp now) {
            return done(engine.split_plan(project, task, now));
        },
        cx);
}

// Findings are matched by their reference alone, so a draft still counts when the rest of the
// noted finding differs.
bool finding_drafted(const Board& board, const TaskId& task, const tolvane::models::FindingNoted& noted) {
    auto found = board.drafts.find(task);
    if (found == board.drafts.end()) return false;
    for (const auto& draft : found->second) {
        const auto* note = std::get_if<tolvane::engine::jobs::NewNote::Finding>(&draft.note.value);
        if (note && note->noted.ref == noted.ref) return true;
    }
    return false;
}

void draft_finding(Board& board, tolvane::models::FindingNoted noted, BoardContext& cx) {
    // Does nothing without a selected task or when the finding is already drafted, so pressing
    // twice leaves one note.
    if (!board.selected_task || finding_drafted(board, *board.selected_task, noted)) return;
    auto task = *board.selected_task;
    // Indexing creates the task's list if this is its first draft. The note starts with empty
    // text.
    board.drafts[task].push_back(
        {tolvane::engine::jobs::NewNote{tolvane::engine::jobs::NewNote::Finding{std::move(noted), ""}}});
    // Called after the note is added, so that the batch it deals with includes the new note.
    board.keep_batch(task);
    cx.notify();
}

}  // namespace tolvane_board::inspector::respond
