#pragma once
// A task: one piece of work on a project, what it asks, where it stands, and everything gathered on its
// way from the backlog to the main branch. One JSON file per task in its project's tasks folder.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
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
#include "models/rare.hpp"
#include "models/services_waiting.hpp"
#include "models/setting_change.hpp"
#include "models/setup.hpp"
#include "models/size.hpp"
#include "models/stage.hpp"
#include "models/suggestion.hpp"
#include "models/task_errors.hpp"
#include "models/time.hpp"
#include "models/transitions.hpp"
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

// How an agent finishes an item: done, with what it answers, or skipped, saying why.
struct ItemDone {
    std::optional<std::string> reply = {};
};
struct ItemSkipped {
    std::string reason;
};
using ItemOutcome = std::variant<ItemDone, ItemSkipped>;

// Where one check finding stands on a task.
enum class FindingState { Open, Sent, Fixed, Dismissed };

// The user's edit of a task; an absent part stays as it is.
struct TaskEdit {
    std::optional<std::string> title = {};
    std::optional<std::string> description = {};
    std::optional<Priority> priority = {};
    bool operator==(const TaskEdit&) const = default;
};

// The title trimmed of white space at both ends; refused when nothing is left.
[[nodiscard]] std::expected<std::string, TaskEditError> validate_title(std::string_view text);

// Whether a setting change is the build agent's to carry out: a setup command, a server definition or
// a check definition to put in place. Removals and every other kind can be laid over the task at once.
bool needs_code(const SettingChange& change);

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
    Rare<Plan> plan_seen = {};
    CheckResults check_results = {};
    Rare<WorktreeInfo> worktree = {};
    std::vector<TaskId> dependencies = {};
    std::vector<CheckDefinition> checks = {};
    std::vector<AppliedSetting> overlay = {};
    std::optional<Timestamp> triaged_at = {};
    std::optional<Size> estimate = {};
    bool needs_designs = false;
    std::optional<Starting> starts = {};
    std::vector<PlanReview> plan_reviews = {};
    std::optional<std::string> revision_requested = {};
    // The proposed plan still waits for its design critique: its plan job stays wanted until the
    // critique is recorded or the plan approved without it, so a run stopped (or killed) before then is
    // run again.
    bool critique_due = false;
    Rare<AgentFailure> agent_failure = {};
    Rare<AgentFailure> retried_failure = {};
    std::optional<JobKind> start_now = {};
    std::vector<AgentQuestion> questions = {};
    std::vector<Feedback> feedback = {};
    std::vector<Suggestion> suggestions = {};
    std::vector<FindingRef> dismissed_findings = {};
    Rare<Conflict> conflict = {};
    Rare<SetupState> setup = {};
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
    Rare<ServicesWaiting> services_waiting = {};
    std::uint32_t restarts = 0;
    std::optional<std::string> merge_commit = {};
    bool fixing_merge = false;
    Rare<MergeProblem> merge_problem = {};
    Rare<MergeRebase> merge_rebase = {};
    std::vector<Attachment> attachments = {};

    // A new task in Backlog with the id it is given (the caller draws a fresh one, as it reads the
    // clock for `now`), both times `now`, everything else empty.
    static Task make(TaskId id, ProjectId project, std::string title, std::string description,
                     Priority priority, std::vector<TaskId> dependencies, Timestamp now);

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

    // ---- Stage moves. A refusal changes nothing.

    // The moves a user or an agent may ask for; `unfinished` are the task's unfinished dependencies,
    // looked at only on the way from Planning to Building.
    [[nodiscard]] std::expected<void, TransitionError> transition(TaskStage to,
                                                                  std::span<const TaskId> unfinished,
                                                                  Timestamp at);
    // Building to Merging, once the user confirmed the merge.
    [[nodiscard]] std::expected<void, TransitionError> start_merging(Timestamp at);
    // Merging to Done, once the merge landed; forgets the worktree and its setup.
    [[nodiscard]] std::expected<void, TransitionError> mark_merged(Timestamp at);

    // ---- The plan, its decisions and the items agents work through. A refusal changes nothing.

    // A newly proposed plan, keeping the user's answers to decisions that ask the same again.
    [[nodiscard]] std::expected<void, PlanError> set_plan(Plan plan, Timestamp at);
    // The user's edit: only the summary and entries are taken from `plan`.
    [[nodiscard]] std::expected<void, PlanError> edit_plan(Plan plan, Timestamp at);
    // Unanswered decisions take the agent's pick.
    [[nodiscard]] std::expected<void, PlanError> approve_plan(Timestamp at);
    // Records the user's answer to decision D`number`; gives the decision as now recorded.
    [[nodiscard]] std::expected<const Decision*, PlanError> decide(std::uint64_t number, const Choice& choice,
                                                                   Timestamp at);
    // Completes or skips a step or a feedback item; gives the finished item.
    [[nodiscard]] std::expected<const WorkItem*, PlanError> finish_item(const ItemId& id,
                                                                        const ItemOutcome& outcome,
                                                                        Timestamp at);
    FindingState finding_state(const FindingRef& finding, const Finding& details) const;

    // ---- Rounds within a stage, worked out from the stage's feedback batches and handovers.

    // When each round after the first began, earliest first.
    std::vector<Timestamp> round_starts(TaskStage stage) const;
    std::uint64_t current_round(TaskStage stage) const;
    // The round a feedback batch given at `time` answers.
    std::uint64_t round_answered(TaskStage stage, Timestamp time) const;
    // The round something that happened at `time` belongs in.
    std::uint64_t round_at(TaskStage stage, Timestamp time) const;

    // ---- Edits, sessions, what checks were judged on, settings.

    [[nodiscard]] std::expected<void, TaskEditError> edit(const TaskEdit& edit, Timestamp at);
    // Appends the id unless it is there already; looks for neither the task nor cycles.
    void add_dependency(TaskId id, Timestamp at);
    // Replaces the session of the same job kind, the new one going last.
    void keep_session(AgentSession session);
    // Records what `check` was judged on, or forgets it without a mark.
    void judge(CheckId check, std::optional<std::string> mark);
    // The project's checks as the overlay's check changes leave them, then the task's own checks.
    std::vector<CheckDefinition> checks_with(std::span<const CheckDefinition> project_checks) const;
    // The project as this task sees it, with its overlay and its own checks laid over it.
    Project settings(const Project& project) const;
    // The plan's marked, still proposed setting changes that need no code become applied and enter the
    // overlay. An applied change is no longer proposed, so calling this again applies nothing twice.
    void apply_settings_needing_no_code(Timestamp at);

    bool operator==(const Task&) const = default;
};

Json to_json(const Task& task);
[[nodiscard]] std::expected<void, ReadError> read_json(const JsonValue& value, Task& out);

}  // namespace tolvane::models
