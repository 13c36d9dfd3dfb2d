#include "models/transitions.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "models/task.hpp"

namespace tolvane::models {

std::string TransitionError::text() const {
    switch (kind) {
        case Kind::NotAllowed:
            return fmt::format("cannot move a task from {} to {}", from, to);
        case Kind::AlreadyIn:
            return fmt::format("the task is already in {}", from);
        case Kind::PlanNotApproved:
            return "the plan must be approved before building";
        case Kind::BlockedBy:
            return "blocked by unfinished dependencies: " + short_ids(blockers);
        case Kind::DoneOnlyByMerge:
            return "tasks move to Done only through the merge flow";
        case Kind::MergingOnlyByConfirming:
            return "tasks move to Merging only by confirming their merge";
    }
    return {};
}

std::string short_ids(std::span<const TaskId> ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += ", ";
        out += id.short_form();
    }
    return out;
}

namespace {

using Kind = TransitionError::Kind;
using S = TaskStage;

// What the table says of one move: allowed, or refused with which kind of error.
enum class Move { Allowed, NotAllowed, MergingOnlyByConfirming, DoneOnlyByMerge };

Move move_from(S from, S to) {
    switch (from) {
        case S::Backlog:
            return to == S::Planning || to == S::Cancelled ? Move::Allowed : Move::NotAllowed;
        case S::Planning:
            return to == S::Backlog || to == S::Building || to == S::Cancelled ? Move::Allowed
                                                                               : Move::NotAllowed;
        case S::Building:
            if (to == S::Merging) return Move::MergingOnlyByConfirming;
            return to == S::Planning || to == S::Cancelled ? Move::Allowed : Move::NotAllowed;
        case S::Merging:
            if (to == S::Done) return Move::DoneOnlyByMerge;
            return to == S::Building || to == S::Cancelled ? Move::Allowed : Move::NotAllowed;
        case S::Done:
            return Move::NotAllowed;
        case S::Cancelled:
            return to == S::Backlog ? Move::Allowed : Move::NotAllowed;
    }
    return Move::NotAllowed;
}

void forget_sessions(std::vector<AgentSession>& sessions, JobKind kind) {
    std::erase_if(sessions, [kind](const AgentSession& session) { return session.kind == kind; });
}

// What every allowed move clears and records, after the move's own effects.
void enter(Task& task, S to, Timestamp at) {
    task.fixing_merge = false;
    task.merge_problem.reset();
    task.merge_rebase.reset();
    task.critique_due = false;
    forget_sessions(task.sessions, JobKind::Resolve);
    task.agent_failure.reset();
    task.retried_failure.reset();
    task.start_now.reset();
    task.stage_history.push_back(StageTransition{task.stage, to, at});
    task.stage = to;
    task.updated_at = at;
}

}  // namespace

std::expected<void, TransitionError> Task::transition(TaskStage to, std::span<const TaskId> unfinished,
                                                      Timestamp at) {
    if (to == stage) return std::unexpected(TransitionError::already_in(stage));
    switch (move_from(stage, to)) {
        case Move::NotAllowed:
            return std::unexpected(TransitionError::not_allowed(stage, to));
        case Move::MergingOnlyByConfirming:
            return std::unexpected(TransitionError{Kind::MergingOnlyByConfirming});
        case Move::DoneOnlyByMerge:
            return std::unexpected(TransitionError{Kind::DoneOnlyByMerge});
        case Move::Allowed:
            break;
    }
    if (stage == S::Planning && to == S::Building) {
        if (!plan || !plan->approved_at) return std::unexpected(TransitionError{Kind::PlanNotApproved});
        if (!unfinished.empty()) {
            return std::unexpected(TransitionError::blocked_by({unfinished.begin(), unfinished.end()}));
        }
        apply_settings_needing_no_code(at);
    } else if (to == S::Backlog) {
        // Planning or Cancelled back to the backlog: the task starts over.
        plan.reset();
        revision_requested.reset();
        sessions.clear();
    } else if (stage == S::Building && to == S::Planning) {
        if (plan) plan->approved_at.reset();
        if (!revision_requested || revision_requested->empty())
            revision_requested = "moved back from Building";
        forget_sessions(sessions, JobKind::Build);
    }
    enter(*this, to, at);
    return {};
}

std::expected<void, TransitionError> Task::start_merging(Timestamp at) {
    if (stage != S::Building) return std::unexpected(TransitionError::not_allowed(stage, S::Merging));
    enter(*this, S::Merging, at);
    return {};
}

std::expected<void, TransitionError> Task::mark_merged(Timestamp at) {
    if (stage != S::Merging) return std::unexpected(TransitionError::not_allowed(stage, S::Done));
    stage_history.push_back(StageTransition{S::Merging, S::Done, at});
    stage = S::Done;
    worktree.reset();
    setup.reset();
    updated_at = at;
    return {};
}

}  // namespace tolvane::models
