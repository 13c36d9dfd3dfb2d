#pragma once
// What tasks wait on one another for: dependents, what still holds a task back, dependency cycles, and
// the priority a task is ranked by. Computed on demand from a list of tasks (normally all tasks of one
// project), whose order decides ties; nothing here is stored.

#include <cstddef>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "models/ids.hpp"
#include "models/priority.hpp"
#include "models/stage.hpp"
#include "models/task.hpp"

namespace tolvane::models::dependencies {

// Done and Cancelled tasks hold nobody back.
inline bool is_finished(TaskStage stage) {
    return stage == TaskStage::Done || stage == TaskStage::Cancelled;
}

// The priority a task is ranked by, and the unfinished task waiting on it that raised it there; none
// when no such task outranks the task itself.
struct EffectivePriority {
    Priority priority = Priority::Medium;
    std::optional<TaskId> raised_by = {};
    bool operator==(const EffectivePriority&) const = default;
};

// The tasks whose dependency list holds `id`, in list order, each once.
std::vector<TaskId> dependents(TaskId id, std::span<const Task> tasks);
// The task's dependencies, in stored order and with repeats, except those that name a finished task of
// the list. An id naming no task of the list counts as unfinished.
std::vector<TaskId> unfinished_dependencies(const Task& task, std::span<const Task> tasks);
// In Backlog or Planning with unfinished dependencies; a task past Planning is never blocked.
bool is_blocked(const Task& task, std::span<const Task> tasks);
// Whether giving task `id` the dependency list `proposed` would make it wait on itself, directly or
// through the stored lists of the other tasks.
bool would_cycle(TaskId id, std::span<const TaskId> proposed, std::span<const Task> tasks);
// The highest priority among the task and the unfinished tasks waiting on it, directly or through other
// unfinished tasks; the nearest, earliest listed of the highest names the raise.
EffectivePriority effective_priority(const Task& task, std::span<const Task> tasks);

// The same questions for every task of a list at once: the list is indexed when this is made, in time
// linear in its tasks and their dependencies, and each answer takes time of its own size (the
// functions above scan the whole list each time). `tasks` must outlive the graph and stay unchanged.
class Graph {
  public:
    explicit Graph(std::span<const Task> tasks);

    // As `effective_priority(task, tasks).priority`, for a task of the list; a task that isn't in the
    // list ranks by its own priority.
    Priority effective_priority(const Task& task) const;
    // As `is_blocked(task, tasks)`.
    bool is_blocked(const Task& task) const;

  private:
    std::span<const Task> tasks_;
    std::unordered_map<TaskId, std::size_t> index_;  // the first task of each id
    std::vector<Priority> effective_;
};

}  // namespace tolvane::models::dependencies
