#pragma once
// The inspector's views of a task's checks with their findings, its feedback items, attached files, the
// agents' questions, the feedback batches sent and the triage suggestions; and the selections the board's
// answers and the review walk make over them.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/attachment.hpp"
#include "models/check.hpp"
#include "models/check_result.hpp"
#include "models/decision.hpp"
#include "models/finding.hpp"
#include "models/ids.hpp"
#include "models/item.hpp"
#include "models/priority.hpp"
#include "models/stage.hpp"
#include "models/task.hpp"
#include "snapshot/card.hpp"
#include "snapshot/setting_views.hpp"

namespace tolvane_board::snapshot {

using tolvane::models::FindingRef;
using tolvane::models::FindingState;
using tolvane::models::ItemStatus;

struct FindingView {
    FindingRef finding;
    std::string summary;
    std::string detail;
    std::optional<std::string> path = {};
    std::optional<std::uint32_t> line = {};
    tolvane::models::Severity severity = tolvane::models::Severity::Low;
    bool blocking = false;
    FindingState state = FindingState::Open;
    bool operator==(const FindingView&) const = default;
};

// Where a check comes from: the project, the task's applied setting changes, the task itself.
inline constexpr std::uint8_t FROM_PROJECT = 0;
inline constexpr std::uint8_t FROM_SETTINGS = 1;
inline constexpr std::uint8_t FROM_TASK = 2;

struct CheckView {
    std::string name;
    std::uint8_t origin = FROM_PROJECT;
    std::string description;
    std::string mark;
    std::string status;
    bool passed = false;
    bool running = false;
    bool finished = false;
    std::vector<std::string> output = {};
    std::vector<FindingView> findings = {};
    tolvane::models::CheckDefinition check;
    bool operator==(const CheckView&) const = default;
};

struct ItemView {
    std::string id;  // "F3"
    std::string said;
    std::optional<std::string> place = {};
    std::optional<std::string> picture = {};
    std::optional<std::string> reason = {};
    std::optional<std::string> reply = {};
    ItemStatus status = ItemStatus::Pending;
    bool operator==(const ItemView&) const = default;
};

struct AttachmentView {
    std::string name;
    std::string size;
    std::optional<std::string> question = {};
    bool operator==(const AttachmentView&) const = default;
};

struct FeedbackView {
    std::string when;
    std::string state;
    std::vector<ItemView> items = {};
    TaskStage stage = TaskStage::Backlog;
    bool operator==(const FeedbackView&) const = default;
};

struct RequestedView {
    SettingLine line;
    std::optional<std::string> caution = {};
    bool marked = false;
    std::optional<bool> held = {};
    bool operator==(const RequestedView&) const = default;
};

struct QuestionView {
    std::optional<std::uint64_t> pick = {};
    std::string question;
    std::vector<tolvane::models::DecisionOption> options = {};
    std::string asked;
    std::vector<RequestedView> settings = {};
    std::optional<std::string> answer = {};
    std::uint64_t drops = 0;
    bool open = false;
    TaskStage stage = TaskStage::Backlog;
    bool operator==(const QuestionView&) const = default;
};

struct RelatedTask {
    std::string title;  // "(missing)" when no task of the project has the id
    TaskId id;
    std::optional<TaskStage> stage = {};
    bool operator==(const RelatedTask&) const = default;
};

// A task id looked up among the project's tasks.
RelatedTask related(const TaskId& id, std::span<const Task> tasks);

struct NewTaskChange {
    std::string title;
    std::string description;
    Priority priority = Priority::Medium;
    std::vector<RelatedTask> dependencies = {};
    bool blocks_this = false;
    std::vector<std::pair<std::uint64_t, std::string>> after = {};  // suggestion number, proposed title
    bool operator==(const NewTaskChange&) const = default;
};
struct UpdateChange {
    std::optional<std::pair<std::string, std::string>> title = {};        // old, new
    std::optional<std::pair<std::string, std::string>> description = {};  // new, old
    std::optional<std::pair<Priority, Priority>> priority = {};           // old, new
    std::vector<RelatedTask> added = {};
    std::vector<RelatedTask> removed = {};
    bool operator==(const UpdateChange&) const = default;
};
struct WaitsOnChange {
    RelatedTask task;
    bool operator==(const WaitsOnChange&) const = default;
};
struct StopsWaitingOnChange {
    RelatedTask task;
    bool operator==(const StopsWaitingOnChange&) const = default;
};
struct DependentChange {
    RelatedTask task;
    bool operator==(const DependentChange&) const = default;
};
struct CoveredChange {
    RelatedTask task;
    bool operator==(const CoveredChange&) const = default;
};
struct NeedsDesignsChange {
    bool operator==(const NeedsDesignsChange&) const = default;
};
using SuggestionChange = std::variant<NewTaskChange, UpdateChange, WaitsOnChange, StopsWaitingOnChange,
                                      DependentChange, CoveredChange, NeedsDesignsChange>;

inline constexpr std::uint8_t UNDECIDED = 0;
inline constexpr std::uint8_t ACCEPTED = 1;
inline constexpr std::uint8_t DECLINED = 2;

struct SuggestionView {
    std::string reason;
    std::optional<RelatedTask> created = {};
    SuggestionChange change;
    std::uint64_t number = 0;  // from 1 among all suggestions, withdrawn ones included
    std::uint8_t decision = UNDECIDED;
    bool operator==(const SuggestionView&) const = default;
};

// The check with its latest result; findings only for a Passed result and a given task.
CheckView check_view(const tolvane::models::CheckDefinition& check, std::uint8_t origin,
                     const std::optional<tolvane::models::CheckResult>& result, const Task* task);
ItemView item_view(std::uint64_t number, const tolvane::models::WorkItem& item);
std::vector<AttachmentView> attachment_views(std::span<const tolvane::models::Attachment> attachments,
                                             const Task& task);

// The first open finding, in check order then finding order, that `said` has nothing on yet.
std::optional<FindingRef> first_open_finding(std::span<const CheckView> checks,
                                             const std::function<bool(const FindingRef&)>& said);
// The finding view a reference names: check name, number and run time all equal.
const FindingView* find_finding(std::span<const CheckView> checks, const FindingRef& ref);
// Answering every undecided suggestion at once: the numbers taken, each with its answer (Covered ones
// always no, and taken only when asked for).
std::vector<std::pair<std::uint64_t, bool>> settle_all(std::span<const SuggestionView> suggestions,
                                                       bool answer, bool with_covered);

}  // namespace tolvane_board::snapshot
