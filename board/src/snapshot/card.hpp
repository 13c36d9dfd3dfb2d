#pragma once
// A task as the tree, the queue and the filter see it: its status in a word with a tone, its progress and
// checks, what it waits on, and the quick actions it offers. `status` and `actions` serve the task detail
// too, which shows every action, disabled ones with the sentence saying why.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "models/ids.hpp"
#include "models/job.hpp"
#include "models/priority.hpp"
#include "models/project.hpp"
#include "models/rare.hpp"
#include "models/stage.hpp"
#include "models/task.hpp"
#include "models/time.hpp"

namespace tolvane_board::snapshot {

using tolvane::models::AgentState;
using tolvane::models::Priority;
using tolvane::models::Project;
using tolvane::models::Task;
using tolvane::models::TaskId;
using tolvane::models::TaskStage;
using tolvane::models::Timestamp;

// What a button does. Variants in this order.
struct Action {
    enum class Kind {
        Move,
        Cancel,
        ApprovePlan,
        ApproveAndBuild,
        CompleteStep,
        RunChecks,
        OpenWorktree,
        RetryAgent,
        StartNow,
        SkipTriage,
        Merge,
        Restart
    };
    Kind kind = Kind::Cancel;
    TaskStage stage = TaskStage::Backlog;  // Move: the target
    std::uint64_t step = 0;                // CompleteStep

    static Action move(TaskStage to) { return {Kind::Move, to}; }
    static Action of(Kind kind) { return {kind}; }
    static Action complete_step(std::uint64_t step) { return {Kind::CompleteStep, TaskStage::Backlog, step}; }

    // "Move(Planning)", "CompleteStep(3)", "Cancel": what logs show.
    std::string debug() const;
    bool operator==(const Action&) const = default;
};

struct ActionView {
    std::string label;
    Action action;
    std::optional<std::string> disabled = {};  // why it can't be taken now
    bool operator==(const ActionView&) const = default;
};

enum class StatusTone {
    Stuck,
    Decision,
    Plan,
    Ready,
    Suggestions,
    Working,
    Queued,
    Waiting,
    Triaged,
    Finished,
    Stage
};

struct CardStatus {
    std::string text;
    StatusTone tone = StatusTone::Stage;
    bool operator==(const CardStatus&) const = default;
};

struct Card {
    TaskId id;
    std::string title;
    TaskStage stage = TaskStage::Backlog;
    Priority priority = Priority::Medium;
    tolvane::models::Rare<std::pair<Priority, std::string>> raised_by = {};
    bool blocked = false;
    std::vector<std::string> waits_on = {};
    tolvane::models::Rare<AgentState> agent = {};
    bool needs_you = false;
    CardStatus status;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> progress = {};  // done, total
    std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>> checks =
        {};  // satisfied, failed, total
    std::uint64_t suggestions = 0;
    std::vector<ActionView> actions = {};
    bool operator==(const Card&) const = default;
};

// The task's card; `tasks` are all of its project's tasks.
Card card(const Task& task, const Project& project, std::span<const Task> tasks,
          std::optional<AgentState> agent, Timestamp now);

CardStatus status(const Task& task, const std::optional<AgentState>& agent, bool needs_you,
                  std::uint64_t open_suggestions, bool blocked, Timestamp now);

// Every action the user may take on the task, in a fixed order; refused ones carry the refusal's sentence.
std::vector<ActionView> actions(const Task& task, const Project& project, std::span<const TaskId> unfinished,
                                bool has_checks, const std::optional<AgentState>& agent, Timestamp now);

// Whether the task waits on the user with no job due: Building, or Planning with a plan not yet approved.
bool needs_you(const Task& task, const std::optional<AgentState>& agent);
// Suggestions neither resolved nor withdrawn.
std::uint64_t open_suggestions(const Task& task);

}  // namespace tolvane_board::snapshot
