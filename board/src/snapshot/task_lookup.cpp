#include "snapshot/task_lookup.hpp"

#include <algorithm>
#include <deque>
#include <unordered_set>

namespace tolvane_board::snapshot {

namespace models = tolvane::models;
namespace deps = tolvane::models::dependencies;

TaskLookup::TaskLookup(std::span<const models::Task> tasks) : tasks_(tasks), graph_(tasks) {
    by_id_.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        auto [at, added] = by_id_.try_emplace(tasks[i].id, Entry{static_cast<std::uint32_t>(i), false, {}});
        if (deps::is_finished(tasks[i].stage)) at->second.finished = true;
    }
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto& task = tasks[i];
        // A finished dependent neither raises what it waits on nor leads further.
        if (deps::is_finished(task.stage)) continue;
        for (std::size_t d = 0; d < task.dependencies.size(); ++d) {
            const auto& id = task.dependencies[d];
            // Once each, however often the list names the same id.
            if (std::find(task.dependencies.begin(), task.dependencies.begin() + d, id) !=
                task.dependencies.begin() + d)
                continue;
            // Walks start from tasks of the list, so an id naming none needs no entry.
            if (auto found = by_id_.find(id); found != by_id_.end())
                found->second.waited_on_by.push_back(static_cast<std::uint32_t>(i));
        }
    }
}

const TaskLookup::Entry* TaskLookup::entry(const models::TaskId& id) const {
    auto found = by_id_.find(id);
    return found == by_id_.end() ? nullptr : &found->second;
}

const models::Task* TaskLookup::find(const models::TaskId& id) const {
    const auto* e = entry(id);
    return e ? &tasks_[e->first] : nullptr;
}

std::vector<models::TaskId> TaskLookup::unfinished_dependencies(const models::Task& task) const {
    std::vector<models::TaskId> out;
    for (const auto& dependency : task.dependencies) {
        const auto* e = entry(dependency);
        if (!e || !e->finished) out.push_back(dependency);
    }
    return out;
}

bool TaskLookup::is_blocked(const models::Task& task) const {
    if (task.stage != models::TaskStage::Backlog && task.stage != models::TaskStage::Planning) return false;
    return std::ranges::any_of(task.dependencies, [&](const models::TaskId& dependency) {
        const auto* e = entry(dependency);
        return !e || !e->finished;
    });
}

std::uint64_t TaskLookup::unblocks(const models::Task& task) const {
    const auto* e = entry(task.id);
    return e ? e->waited_on_by.size() : 0;
}

deps::EffectivePriority TaskLookup::effective_priority(const models::Task& task) const {
    const auto rank = graph_.effective_priority(task);
    if (rank <= task.priority) return {task.priority, std::nullopt};
    // The walk meets the tasks in the order the list's own walk does, so the first that ranks as high as
    // the task is raised is the one that raised it.
    const auto* start = entry(task.id);
    if (!start) return {task.priority, std::nullopt};
    std::unordered_set<models::TaskId> visited{task.id};
    std::deque<const Entry*> queue{start};
    while (!queue.empty()) {
        const auto* e = queue.front();
        queue.pop_front();
        for (auto i : e->waited_on_by) {
            const auto& dependent = tasks_[i];
            if (!visited.insert(dependent.id).second) continue;
            if (dependent.priority >= rank) return {dependent.priority, dependent.id};
            queue.push_back(entry(dependent.id));
        }
    }
    return {rank, std::nullopt};
}

}  // namespace tolvane_board::snapshot
