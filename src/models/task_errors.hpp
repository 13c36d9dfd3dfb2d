#pragma once
// Why a change to a task was refused: its plan, items and decisions, or the user's edit of it. Apart
// from the task record so that errors which carry them need not see the whole record.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/decision.hpp"
#include "models/item.hpp"
#include "models/stage.hpp"

namespace tolvane::models {

// Why an operation on a task's plan, items or decisions was refused; one sentence per case.
struct PlanError {
    enum class Kind {
        ReviseFirst,
        NotPlanning,
        NotBuilding,
        NoPlan,
        AlreadyApproved,
        NoSuchStep,
        NoSteps,
        NoSuchSettingChange,
        SettingsUnanswered,
        NoParts,
        NoSuchFeedbackItem,
        FeedbackOfOtherStage,
        AlreadyFinished,
        ReasonNeeded,
        NoSuchDecision,
        NoSuchDemonstration,
        NotUnshown,
        Decision,
    };
    Kind kind;
    ItemId item = ItemId::step(0);            // ReviseFirst, AlreadyFinished, ReasonNeeded
    TaskStage stage = TaskStage::Backlog;     // NotPlanning, NotBuilding, FeedbackOfOtherStage
    std::uint64_t number = 0;                 // the number asked for, or the feedback item's
    std::uint64_t count = 0;                  // how many there are
    std::vector<std::uint64_t> numbers = {};  // SettingsUnanswered
    std::optional<DecisionError> decision = {};

    static PlanError of(Kind kind) { return PlanError{kind}; }
    static PlanError about_item(Kind kind, ItemId item) { return PlanError{kind, item}; }
    static PlanError in_stage(Kind kind, TaskStage stage) { return PlanError{kind, ItemId::step(0), stage}; }
    static PlanError no_such(Kind kind, std::uint64_t number, std::uint64_t count) {
        return PlanError{kind, ItemId::step(0), TaskStage::Backlog, number, count};
    }

    // "there is no step 0; the plan has 3 steps", "say why F2 is being skipped", ...
    std::string text() const;
    bool operator==(const PlanError&) const = default;
};

struct TaskEditError {
    enum class Kind { BlankTitle, NothingToChange };
    Kind kind;
    std::string text() const;
    bool operator==(const TaskEditError&) const = default;
};

}  // namespace tolvane::models
