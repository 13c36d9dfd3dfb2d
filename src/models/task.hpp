#pragma once
// A task: one piece of work on a project, what it asks, where it stands, and everything gathered on its
// way from the backlog to the main branch. One JSON file per task in its project's tasks folder.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "models/agent_kind.hpp"
#include "models/attachment.hpp"
#include "models/check.hpp"
#include "models/check_result.hpp"
#include "models/evidence.hpp"
#include "models/feedback.hpp"
#include "models/handover.hpp"
#include "models/ids.hpp"
#include "models/item.hpp"
#include "models/json.hpp"
#include "models/merge.hpp"
#include "models/plan.hpp"
#include "models/plan_review.hpp"
#include "models/priority.hpp"
#include "models/question.hpp"
#include "models/setting_change.hpp"
#include "models/setup.hpp"
#include "models/size.hpp"
#include "models/stage.hpp"
#include "models/suggestion.hpp"
#include "models/time.hpp"
#include "models/worktree.hpp"

namespace tolvane::models {

// Marks the task that starts its project, or the one that suggests the project's first tasks.
enum class Starting { Project, FirstTasks };

Json to_json(Starting starting);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Starting& out);

// One feedback item with its number F1, F2, ... over all of the task's batches, and its batch.
struct NumberedFeedbackItem {
    std::uint64_t number;
    const Feedback* batch;
    const WorkItem* item;
};

struct Task {
    TaskId id;
    ProjectId project_id;
    std::string title;
    std::string description;
    Priority priority = Priority::Medium;
    Timestamp created_at{};
    Timestamp updated_at{};
    TaskStage stage = TaskStage::Backlog;
    std::vector<StageTransition> stage_history = {};
    std::optional<Plan> plan = {};
    std::optional<Plan> plan_seen = {};
    CheckResults check_results = {};
    std::optional<WorktreeInfo> worktree = {};
    std::vector<TaskId> dependencies = {};
    std::vector<CheckDefinition> checks = {};
    std::vector<AppliedSetting> overlay = {};
    std::optional<Timestamp> triaged_at = {};
    std::optional<Size> estimate = {};
    bool needs_designs = false;
    std::optional<Starting> starts = {};
    std::vector<PlanReview> plan_reviews = {};
    std::optional<std::string> revision_requested = {};
    std::optional<AgentFailure> agent_failure = {};
    std::optional<AgentFailure> retried_failure = {};
    std::optional<JobKind> start_now = {};
    std::vector<AgentQuestion> questions = {};
    std::vector<Feedback> feedback = {};
    std::vector<Suggestion> suggestions = {};
    std::vector<FindingRef> dismissed_findings = {};
    std::optional<Conflict> conflict = {};
    std::optional<SetupState> setup = {};
    std::optional<std::string> setup_inputs = {};
    std::optional<std::string> checked = {};
    JudgedOn judged = {};
    std::vector<PresentedScreenshot> presented = {};
    std::vector<PresentedText> presented_text = {};
    std::vector<Unshown> unshown = {};
    std::optional<std::string> build_summary = {};
    std::vector<std::string> build_caveats = {};
    std::vector<Handover> handovers = {};
    std::vector<AgentSession> sessions = {};
    std::optional<Timestamp> services_reset_at = {};
    std::uint32_t restarts = 0;
    std::optional<std::string> merge_commit = {};
    bool fixing_merge = false;
    std::optional<MergeProblem> merge_problem = {};
    std::optional<MergeRebase> merge_rebase = {};
    std::vector<Attachment> attachments = {};

    // A new task in Backlog: a fresh id, both times `now`, everything else empty.
    static Task make(ProjectId project, std::string title, std::string description, Priority priority,
                     std::vector<TaskId> dependencies, Timestamp now);

    // The first unanswered question asked in the current stage.
    const AgentQuestion* open_question() const;
    // Every feedback item, numbered from 1 over all batches in order, whatever their stage or status.
    std::vector<NumberedFeedbackItem> feedback_items() const;
    // The batches of the current stage that are not yet applied.
    std::vector<const Feedback*> unapplied_feedback() const;
    // Open feedback items of the current stage's batches, then, in Building, the plan's open steps.
    std::vector<std::pair<ItemId, const WorkItem*>> open_items() const;
    // The item an id names, for changing; none for 0, a number past the end, or a step without a plan.
    WorkItem* item_mut(const ItemId& id);
    // In Building with a plan: the numbers from 1 of the plan's setting changes marked and still proposed.
    std::vector<std::uint64_t> open_settings() const;
    // From the plan's steps once there are any, else the triage estimate.
    std::optional<Size> size() const;
    // When the task entered its current stage.
    Timestamp since() const;

    bool operator==(const Task&) const = default;
};

Json to_json(const Task& task);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Task& out);

}  // namespace tolvane::models
