#pragma once
// One project's tasks indexed once, for the questions every card asks about the others: a task by id,
// which dependencies are unfinished, whether a task is blocked, and the priority it is raised to by the
// unfinished tasks waiting on it. Asked of the plain list, each of these walks every task; a board of
// thousands of tasks asks them for every card, so the snapshot makes one of these per project and the
// cards share it. The answers are the same as the list's (`models/dependencies.hpp`), ties and all.
//
//     TaskLookup lookup(tasks);
//     auto raised = lookup.effective_priority(task);

#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

#include "models/dependencies.hpp"
#include "models/ids.hpp"
#include "models/task.hpp"
#include "snapshot/card.hpp"

namespace tolvane_board::snapshot {

class TaskLookup {
  public:
    // `tasks` must outlive the lookup and stay unchanged.
    explicit TaskLookup(std::span<const tolvane::models::Task> tasks);

    std::span<const tolvane::models::Task> tasks() const { return tasks_; }
    // The first task of the id, or none.
    const tolvane::models::Task* find(const tolvane::models::TaskId& id) const;
    // As `dependencies::unfinished_dependencies(task, tasks)`.
    std::vector<tolvane::models::TaskId> unfinished_dependencies(const tolvane::models::Task& task) const;
    // As `dependencies::is_blocked(task, tasks)`.
    bool is_blocked(const tolvane::models::Task& task) const;
    // As `dependencies::effective_priority(task, tasks)`. The rank comes from the list's graph; only a task
    // raised above its own priority walks the unfinished tasks that wait on it (nearest first, in list
    // order), and only as far as the first that ranks that high.
    tolvane::models::dependencies::EffectivePriority effective_priority(
        const tolvane::models::Task& task) const;
    // How many unfinished tasks list the task among their dependencies: what finishing it unblocks.
    std::uint64_t unblocks(const tolvane::models::Task& task) const;

  private:
    struct Entry {
        std::uint32_t first = 0;                  // the first task of the id
        bool finished = false;                    // some task of the id is Done or Cancelled
        std::vector<std::uint32_t> waited_on_by;  // unfinished tasks listing the id, in list order, once each
    };
    const Entry* entry(const tolvane::models::TaskId& id) const;

    std::span<const tolvane::models::Task> tasks_;
    tolvane::models::dependencies::Graph graph_;
    std::unordered_map<tolvane::models::TaskId, Entry> by_id_;
};

// The task's card, as `card` over the lookup's tasks.
Card card(const Task& task, const Project& project, const TaskLookup& lookup, std::optional<AgentState> agent,
          Timestamp now);

}  // namespace tolvane_board::snapshot
