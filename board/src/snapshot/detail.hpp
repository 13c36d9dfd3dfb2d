#pragma once
// Everything the inspector shows of the one selected task, as final display text: built once per snapshot
// load and never changed afterwards.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "models/evidence.hpp"
#include "models/job.hpp"
#include "models/lease.hpp"
#include "models/login.hpp"
#include "models/plan_review.hpp"
#include "models/project.hpp"
#include "models/size.hpp"
#include "models/task.hpp"
#include "notes/note_target.hpp"
#include "snapshot/card.hpp"
#include "snapshot/chapters.hpp"
#include "snapshot/line_finding.hpp"
#include "snapshot/merge_steps.hpp"
#include "snapshot/plan_view.hpp"
#include "snapshot/rounds.hpp"
#include "snapshot/setting_views.hpp"
#include "snapshot/views.hpp"

namespace tolvane_board::snapshot {

struct WorktreeView {
    std::string path;
    std::string branch;
    std::string base;  // "main 01234567"
    bool operator==(const WorktreeView&) const = default;
};

struct SetupView {
    std::optional<std::vector<std::string>> lines = {};  // a failed run's last lines
    std::string command;
    std::string when;
    bool operator==(const SetupView&) const = default;
};

struct TaskDetail {
    TaskId id;
    tolvane::models::ProjectId project;
    std::string title;
    std::string description;
    Priority priority = Priority::Medium;
    std::optional<std::pair<Priority, RelatedTask>> raised_priority = {};
    std::optional<tolvane::models::Size> size = {};
    bool sized_by_plan = false;  // the size is its plan's steps', not triage's estimate
    bool needs_designs = false;
    std::optional<tolvane::models::Starting> starts = {};
    std::vector<tolvane::models::PlanReview> plan_reviews = {};
    TaskStage stage = TaskStage::Backlog;
    std::vector<RelatedTask> waits_on = {};
    std::vector<RelatedTask> dependencies = {};
    std::vector<RelatedTask> dependents = {};
    std::optional<PlanView> plan = {};
    std::vector<CheckView> checks = {};
    std::optional<WorktreeView> worktree = {};
    std::vector<std::string> history = {};
    std::vector<QuestionView> questions = {};
    std::vector<FeedbackView> feedback = {};
    std::vector<ItemView> items = {};
    std::vector<tolvane::models::PresentedScreenshot> presented = {};
    std::vector<tolvane::models::PresentedText> presented_text = {};
    Rounds build_rounds = {};
    Rounds plan_rounds = {};
    std::vector<std::pair<std::uint64_t, PlanView>> earlier_plans = {};
    std::vector<AppliedView> applied = {};
    std::vector<tolvane::models::Unshown> unshown = {};
    std::optional<std::string> build_summary = {};
    std::vector<tolvane::models::MergeHold> merge_holds = {};
    std::vector<AttachmentView> attachments = {};
    bool can_answer = false;
    std::optional<std::string> next_item = {};
    std::optional<std::pair<std::uint64_t, std::uint64_t>> progress = {};
    std::optional<std::pair<std::uint64_t, std::uint64_t>> round_progress = {};
    bool takes_feedback = false;
    bool revising = false;
    std::optional<std::string> triaged = {};
    std::vector<SuggestionView> suggestions = {};
    std::optional<AgentState> agent = {};
    std::optional<std::string> waiting_for_slot = {};
    std::vector<ActionView> actions = {};
    std::string main_branch;
    std::vector<std::pair<std::string, std::string>> servers = {};
    std::optional<tolvane::models::DevLogin> login = {};
    std::optional<SetupView> setup = {};
    std::optional<std::vector<std::string>> conflict_files = {};
    CardStatus status;
    std::vector<ChapterView> chapters = {};
    std::optional<MergeView> merge = {};

    // The plain text a spot stands for; none for a number out of range or a missing plan.
    std::optional<std::string> spot_text(const notes::Spot& spot) const;
    // The note target for words marked in a spot; none when the spot has nothing to mark.
    std::optional<notes::NoteTarget> spot_target(const notes::Spot& spot, std::string quote) const;
    // The spot whose text holds a note's quoted words, for placing its mark; only text and plan places.
    std::optional<notes::Spot> note_spot(const notes::NoteTarget& target) const;
    // The demonstration numbers of the presented screenshots that list a changed file, ascending, once each.
    std::vector<std::uint64_t> results_showing(std::string_view path) const;
    // The open or sent findings that have a path and a line, to place on diff lines.
    std::vector<LineFinding> line_findings() const;
};

// The agent state the board shows for a task, given the leases judged fresh (the others count as none).
std::optional<AgentState> agent_state(const Task& task, const Project& project, std::span<const Task> tasks,
                                      std::span<const tolvane::models::Lease> leases, Timestamp now);

TaskDetail detail(const Task& task, const Project& project, std::span<const Task> tasks,
                  std::span<const tolvane::models::Lease> leases, const std::filesystem::path& designs_dir,
                  std::span<const std::string> held_secrets, Timestamp now);

}  // namespace tolvane_board::snapshot
