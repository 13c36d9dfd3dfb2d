#include "models/dependencies.hpp"

#include <algorithm>
#include <deque>
#include <unordered_set>

namespace tolvane::models::dependencies {

namespace {

bool waits_on(const Task& task, TaskId id) {
    return std::ranges::find(task.dependencies, id) != task.dependencies.end();
}

}  // namespace

std::vector<TaskId> dependents(TaskId id, std::span<const Task> tasks) {
    std::vector<TaskId> out;
    for (const auto& task : tasks)
        if (waits_on(task, id)) out.push_back(task.id);
    return out;
}

std::vector<TaskId> unfinished_dependencies(const Task& task, std::span<const Task> tasks) {
    std::vector<TaskId> out;
    for (const auto& dependency : task.dependencies) {
        bool finished = std::ranges::any_of(
            tasks, [&](const Task& other) { return other.id == dependency && is_finished(other.stage); });
        if (!finished) out.push_back(dependency);
    }
    return out;
}

bool is_blocked(const Task& task, std::span<const Task> tasks) {
    if (task.stage != TaskStage::Backlog && task.stage != TaskStage::Planning) return false;
    return !unfinished_dependencies(task, tasks).empty();
}

bool would_cycle(TaskId id, std::span<const TaskId> proposed, std::span<const Task> tasks) {
    std::vector<TaskId> stack(proposed.begin(), proposed.end());
    std::unordered_set<TaskId> visited;
    while (!stack.empty()) {
        auto next = stack.back();
        stack.pop_back();
        if (next == id) return true;
        if (!visited.insert(next).second) continue;
        auto found = std::ranges::find(tasks, next, &Task::id);
        if (found != tasks.end())
            stack.insert(stack.end(), found->dependencies.begin(), found->dependencies.end());
    }
    return false;
}

EffectivePriority effective_priority(const Task& task, std::span<const Task> tasks) {
    EffectivePriority best{task.priority, std::nullopt};
    std::unordered_set<TaskId> visited{task.id};
    std::deque<TaskId> queue{task.id};
    while (!queue.empty()) {
        auto id = queue.front();
        queue.pop_front();
        for (const auto& dependent : tasks) {
            // A finished dependent neither counts nor leads further.
            if (!waits_on(dependent, id) || is_finished(dependent.stage)) continue;
            if (!visited.insert(dependent.id).second) continue;
            if (dependent.priority > best.priority) best = {dependent.priority, dependent.id};
            queue.push_back(dependent.id);
        }
    }
    return best;
}

}  // namespace tolvane::models::dependencies
