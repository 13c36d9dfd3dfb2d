/*
 * Answers questions about which tasks wait on which, in two ways. The free functions scan the task
 * list for each question, and `effective_priority` there also names the task that raised the
 * priority. `Graph` does the work once: its constructor maps ids to positions and computes a
 * priority for each position, and its methods then look answers up. In both, priority flows from a
 * waiting task to what it waits on, and a finished waiting task passes nothing on.
 */
#include "models/dependencies.hpp"

#include <algorithm>
#include <deque>
#include <limits>
#include <unordered_set>

namespace tolvane::models::dependencies {

namespace {

bool waits_on(const Task& task, TaskId id) {
    return std::ranges::find(task.dependencies, id) != task.dependencies.end();
}

}  // namespace

// Direct dependents only, finished ones included.
std::vector<TaskId> dependents(TaskId id, std::span<const Task> tasks) {
    std::vector<TaskId> out;
    for (const auto& task : tasks)
        if (waits_on(task, id)) out.push_back(task.id);
    return out;
}

// Dependencies A, B, A with only B finished give A, A.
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

// Walks depth first from the proposed list through stored dependencies. The stored list of `id`
// itself is never followed, since reaching `id` ends the walk, so the list being replaced has no
// influence. If B waits on A, proposing B for A pops B, pushes A, pops A and returns true.
bool would_cycle(TaskId id, std::span<const TaskId> proposed, std::span<const Task> tasks) {
    std::vector<TaskId> stack(proposed.begin(), proposed.end());
    std::unordered_set<TaskId> visited;
    while (!stack.empty()) {
        auto next = stack.back();
        stack.pop_back();
        if (next == id) return true;
        // Without this a cycle already among the other tasks would keep the walk going forever.
        if (!visited.insert(next).second) continue;
        auto found = std::ranges::find(tasks, next, &Task::id);
        if (found != tasks.end())
            stack.insert(stack.end(), found->dependencies.begin(), found->dependencies.end());
    }
    return false;
}

// Searches breadth first, so nearer dependents are met before farther ones. Only a strictly higher
// priority replaces the best so far, which leaves the first one met as `raised_by` on a tie.
EffectivePriority effective_priority(const Task& task, std::span<const Task> tasks) {
    EffectivePriority best{task.priority, std::nullopt};
    // The task counts as visited from the start, so a cycle leading back can't name it as its own
    // raiser.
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

// A task's effective priority is the highest priority it reaches along "is waited on by an unfinished
// task" edges. Tasks that reach one another (a cycle) reach the same tasks, so the graph's strongly
// connected components are found (Tarjan's algorithm, without recursion so that long chains can't
// exhaust the stack); they come out with every component they reach before them, so each component's
// highest priority is its own tasks' and its successors', known by then.
Graph::Graph(std::span<const Task> tasks) : tasks_(tasks) {
    const std::size_t n = tasks.size();
    // `try_emplace` leaves an existing entry alone, so a repeated id keeps its first position.
    for (std::size_t i = 0; i < n; ++i) index_.try_emplace(tasks[i].id, i);

    // Edges are turned round: entry i lists the positions of unfinished tasks waiting on task i. A
    // dependency naming no task of the list adds no edge.
    std::vector<std::vector<std::size_t>> waited_on_by(n);
    for (std::size_t d = 0; d < n; ++d) {
        if (is_finished(tasks[d].stage)) continue;
        for (const TaskId& dependency : tasks[d].dependencies) {
            auto found = index_.find(dependency);
            if (found != index_.end()) waited_on_by[found->second].push_back(d);
        }
    }

    constexpr std::size_t unseen = std::numeric_limits<std::size_t>::max();
    // `order` is the visit number, `low` the smallest visit number found reachable among tasks
    // still on `stack`, and `component` stays `unseen` until the task's component is closed.
    std::vector<std::size_t> order(n, unseen), low(n, 0), component(n, unseen);
    std::vector<bool> on_stack(n, false);
    std::vector<std::size_t> stack;
    std::vector<Priority> highest;  // per component
    // Stands in for one recursive call; `next_edge` is where it resumes after a child is done.
    struct Frame {
        std::size_t node;
        std::size_t next_edge;
    };
    std::vector<Frame> frames;
    std::size_t counter = 0;
    for (std::size_t start = 0; start < n; ++start) {
        if (order[start] != unseen) continue;
        frames.push_back({start, 0});
        while (!frames.empty()) {
            Frame& frame = frames.back();
            const std::size_t v = frame.node;
            if (frame.next_edge == 0 && order[v] == unseen) {
                order[v] = low[v] = counter++;
                stack.push_back(v);
                on_stack[v] = true;
            }
            if (frame.next_edge < waited_on_by[v].size()) {
                // The edge is advanced before the push below, which may move the frames and leave
                // `frame` dangling.
                const std::size_t w = waited_on_by[v][frame.next_edge++];
                if (order[w] == unseen) {
                    frames.push_back({w, 0});
                } else if (on_stack[w]) {
                    // A task seen but no longer on the stack belongs to a closed component and
                    // must not lower `low`.
                    low[v] = std::min(low[v], order[w]);
                }
                continue;
            }
            frames.pop_back();
            // Hands the finished child's `low` to its caller, as a recursive return would.
            if (!frames.empty()) low[frames.back().node] = std::min(low[frames.back().node], low[v]);
            // Otherwise v isn't the root of its component and stays on `stack` until the root is
            // reached.
            if (low[v] != order[v]) continue;
            const std::size_t c = highest.size();
            std::vector<std::size_t> members;
            for (;;) {
                const std::size_t member = stack.back();
                stack.pop_back();
                on_stack[member] = false;
                component[member] = c;
                members.push_back(member);
                if (member == v) break;
            }
            Priority best = tasks[v].priority;
            // Runs after all members have their number, so an edge inside the component is
            // recognised and skipped. Any other component reached is closed already. If B waits on
            // A and C on B, C closes first, then B, then A, each taking the maximum so far.
            for (std::size_t member : members) {
                best = std::max(best, tasks[member].priority);
                for (std::size_t w : waited_on_by[member]) {
                    if (component[w] != c) best = std::max(best, highest[component[w]]);
                }
            }
            highest.push_back(best);
        }
    }
    effective_.resize(n);
    for (std::size_t i = 0; i < n; ++i) effective_[i] = highest[component[i]];
}

Priority Graph::effective_priority(const Task& task) const {
    auto found = index_.find(task.id);
    return found == index_.end() ? task.priority : effective_[found->second];
}

// Reads stages from the list at the time of the call. An id missing from the index blocks, as an
// unfinished task does.
bool Graph::is_blocked(const Task& task) const {
    if (task.stage != TaskStage::Backlog && task.stage != TaskStage::Planning) return false;
    return std::ranges::any_of(task.dependencies, [&](const TaskId& dependency) {
        auto found = index_.find(dependency);
        return found == index_.end() || !is_finished(tasks_[found->second].stage);
    });
}

}  // namespace tolvane::models::dependencies
