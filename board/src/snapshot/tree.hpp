#pragma once
// The task rail's model: one project's tasks as a tree by dependency (a task stands under the task it
// waits on), with open suggestions shown as rows beside the real tasks, pruned by the filter and
// flattened into rows ready to draw.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "models/ids.hpp"
#include "models/priority.hpp"
#include "models/rare.hpp"
#include "models/stage.hpp"
#include "models/task.hpp"
#include "snapshot/card.hpp"

namespace tolvane_board::snapshot {

using tolvane::models::Priority;
using tolvane::models::Task;
using tolvane::models::TaskId;
using tolvane::models::TaskStage;

// Which suggestion a row or a link comes from.
struct SuggestionRef {
    std::string title;  // of the task holding the suggestion
    std::string label;  // the suggestion in words
    std::string reason;
    TaskId task;
    std::uint64_t number = 0;  // from 1 among all of that task's suggestions
    bool operator==(const SuggestionRef&) const = default;
};

struct NewGhost {
    std::string title;
    Priority priority = Priority::Medium;
    bool operator==(const NewGhost&) const = default;
};
struct ExistingGhost {
    TaskId id;
    std::string title;
    TaskStage stage = TaskStage::Backlog;
    Priority priority = Priority::Medium;
    bool operator==(const ExistingGhost&) const = default;
};
using GhostTask = std::variant<NewGhost, ExistingGhost>;

struct TaskRow {
    Card card;
    std::vector<std::string> also = {};  // titles of its other in-tree unfinished dependencies
    tolvane::models::Rare<SuggestionRef> link = {};
    bool context = false;  // fails the filter, kept for a descendant that passes
    bool operator==(const TaskRow&) const = default;
};
struct SuggestedRow {
    SuggestionRef suggestion;
    GhostTask ghost;
    bool primary = true;
    bool operator==(const SuggestedRow&) const = default;
};
using RowKind = std::variant<TaskRow, SuggestedRow>;

struct TreeRow {
    std::vector<bool> prefix = {};  // one per ancestor below the top level: a line continues there
    RowKind kind;
    std::uint64_t depth = 0;
    bool last = false;
    bool has_children = false;
    bool operator==(const TreeRow&) const = default;
};

struct TaskTree {
    std::vector<TreeRow> rows = {};
    std::uint64_t shown = 0;
    std::uint64_t total = 0;
    bool operator==(const TaskTree&) const = default;
};

using Cards = std::map<TaskId, Card>;
using Keep = std::function<bool(const Card&)>;

// The tasks that have a card, ranked by effective priority, then stage, then age; each stands under its
// deepest unfinished dependency in the tree (its depth: 0 without one, else one more than its deepest
// dependency's, a task met again on the path counting 0 there, which cuts cycles). Open suggestions show
// as rows where they would apply. A task failing `keep` stays, as context, only above one that passes.
TaskTree task_tree(std::span<const Task> tasks, const Cards& cards, const Keep& keep);

// Every task's priority raised to the highest of its unfinished transitive dependents, in `tasks` order.
std::vector<Priority> effective_priorities(std::span<const Task> tasks);

}  // namespace tolvane_board::snapshot
