#pragma once
// Why a task's stage move was refused, and the short ids such refusals name. The moves themselves are
// members of Task (transition, start_merging, mark_merged).

#include <span>
#include <string>
#include <vector>

#include "models/ids.hpp"
#include "models/stage.hpp"

namespace tolvane::models {

struct TransitionError {
    enum class Kind {
        NotAllowed,
        AlreadyIn,
        PlanNotApproved,
        BlockedBy,
        DoneOnlyByMerge,
        MergingOnlyByConfirming
    };
    Kind kind;
    TaskStage from = TaskStage::Backlog;  // NotAllowed, AlreadyIn: the current stage
    TaskStage to = TaskStage::Backlog;    // NotAllowed: the stage asked for
    std::vector<TaskId> blockers = {};    // BlockedBy: as the caller gave them

    static TransitionError not_allowed(TaskStage from, TaskStage to) { return {Kind::NotAllowed, from, to}; }
    static TransitionError already_in(TaskStage stage) { return {Kind::AlreadyIn, stage, stage}; }
    static TransitionError blocked_by(std::vector<TaskId> ids) {
        return {Kind::BlockedBy, TaskStage::Planning, TaskStage::Building, std::move(ids)};
    }

    // "cannot move a task from Done to Backlog", "blocked by unfinished dependencies: 3f2a9c10, 0a1b2c3d",
    // ...
    std::string text() const;
    bool operator==(const TransitionError&) const = default;
};

// The short forms, in the order given, joined by ", "; empty for no ids.
std::string short_ids(std::span<const TaskId> ids);

}  // namespace tolvane::models
