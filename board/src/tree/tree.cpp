/*
 * Turns the flat list of tasks into the ordered, indented rows of a dependency tree, with a task
 * placed under one of the tasks it waits on. `build` sorts the tasks by effective priority,
 * reduces their dependencies to unfinished ones in the tree, picks a parent for each and files the
 * open suggestions by where they belong. `Builder` holds these maps, and its `visit` uses them up
 * to make nested nodes, so they must be complete before the first visit. `prune` then filters the
 * nodes and `flatten` writes them out as rows.
 */
#include "tree/tree.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "display.hpp"
#include "models/dependencies.hpp"

namespace tolvane_board::tree {

namespace deps = tolvane::models::dependencies;
namespace models = tolvane::models;

namespace {

// A lower rank sorts first among tasks of equal effective priority: work under way, then planning,
// then the backlog, then finished tasks.
int stage_rank(TaskStage stage) {
    switch (stage) {
        case TaskStage::Building:
        case TaskStage::Merging:
            return 0;
        case TaskStage::Planning:
            return 1;
        case TaskStage::Backlog:
            return 2;
        case TaskStage::Done:
        case TaskStage::Cancelled:
            return 3;
    }
    // An enum can hold a value that matches no case; such a stage ranks with the finished ones.
    return 3;
}

bool is_finished(TaskStage stage) {
    return stage == TaskStage::Done || stage == TaskStage::Cancelled;
}

}  // namespace

// For each priority, from the tasks of at least that priority that are not finished, walk down the
// dependencies: every task reached is ranked at least that high. A finished task neither raises its
// dependencies nor leads further. Linear in the tasks and their dependency entries, where asking task by
// task would walk every task's dependents again.
std::vector<Priority> effective_priorities(std::span<const Task> tasks) {
    // Each id maps to a list because several tasks may carry the same id; a dependency on that id
    // then raises them all.
    std::unordered_map<TaskId, std::vector<std::size_t>> by_id;
    for (std::size_t i = 0; i < tasks.size(); ++i) by_id[tasks[i].id].push_back(i);
    std::vector<Priority> out(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) out[i] = tasks[i].priority;
    // Say a Critical task waits on B, which is Medium, and B waits on A, which is High. If none is
    // finished, the first pass raises B and A to Critical; the High pass then starts from A but
    // lowers nothing. If B were finished, B would still be raised, but A would not be reached
    // through it.
    for (auto level : {Priority::Critical, Priority::High, Priority::Medium}) {
        // The marks start afresh for each level, as each pass has its own starting tasks. Within a
        // pass they stop the walk from going round a dependency cycle.
        std::vector<char> reached(tasks.size(), 0);
        std::vector<std::size_t> stack;
        for (std::size_t i = 0; i < tasks.size(); ++i)
            if (tasks[i].priority >= level && !is_finished(tasks[i].stage)) {
                reached[i] = 1;
                stack.push_back(i);
            }
        while (!stack.empty()) {
            auto i = stack.back();
            stack.pop_back();
            for (const auto& dep : tasks[i].dependencies) {
                auto found = by_id.find(dep);
                if (found == by_id.end()) continue;
                for (auto j : found->second) {
                    if (reached[j]) continue;
                    reached[j] = 1;
                    if (out[j] < level) out[j] = level;
                    // Only an unfinished task passes the rank on to what it waits on.
                    if (!is_finished(tasks[j].stage)) stack.push_back(j);
                }
            }
        }
    }
    return out;
}

namespace {

ExistingGhost existing(const Task& task) {
    return {task.id, task.title, task.stage, task.priority};
}

struct Builder {
    std::vector<const Task*> order;  // tree order
    // Index of each task in `order`. Comparing two positions compares two tasks in tree order.
    std::map<TaskId, std::size_t> position;
    const Cards& cards;
    // Only dependencies that are unfinished and in the tree, without repeats and in tree order.
    std::map<TaskId, std::vector<TaskId>> dependencies;
    std::map<TaskId, TaskId> parent;
    std::map<TaskId, std::vector<TaskId>> children;
    // Maps a visited task to the index of the top-level node it ended up under; `build` reads it
    // back to group the tasks by tree.
    std::map<TaskId, std::size_t> visited;
    // Suggested rows waiting to be put below a task. The key must be a task in the tree, since
    // `visit` is what collects them.
    std::map<TaskId, std::vector<Node>> under;
    // Suggested rows that have no place below any task; they follow, at top level, the tree that
    // contains the keyed task.
    std::map<TaskId, std::vector<Node>> after;
    // Keyed by dependency first and waiting task second, for suggestions that would remove that
    // dependency.
    std::map<std::pair<TaskId, TaskId>, SuggestionRef> links;

    explicit Builder(const Cards& c) : cards(c) {}

    bool in_tree(const TaskId& id) const { return position.contains(id); }
    const Task& task(const TaskId& id) const { return *order[position.at(id)]; }

    Node visit(const TaskId& id, std::size_t index) {
        // Marked before the children are visited, so that a cycle leading back here finds the task
        // taken and ends.
        visited[id] = index;
        Node node{{}, TaskRow{cards.at(id)}};
        // The recursion adds entries to this same map through `operator[]`. That is fine with
        // std::map, where inserting leaves references to other elements valid.
        for (const auto& child : children[id]) {
            if (visited.contains(child)) continue;
            node.children.push_back(visit(child, index));
        }
        // Suggested rows come after the real tasks under the same parent.
        if (auto it = under.find(id); it != under.end()) {
            for (auto& n : it->second) node.children.push_back(std::move(n));
            under.erase(it);
        }
        auto& row = std::get<TaskRow>(node.kind);
        auto p = parent.find(id);
        for (const auto& dep : dependencies[id]) {
            if (p != parent.end() && dep == p->second) continue;
            row.also.push_back(cards.at(dep).title);
        }
        if (p != parent.end()) {
            if (auto link = links.find({p->second, id}); link != links.end()) row.link = link->second;
        }
        return node;
    }
};

}  // namespace

// Length of the longest chain of dependencies below a task. If C waits on A and B, and B waits on
// A, then A is 0, B is 1 and C is 2. `path` holds the tasks being worked out right now, and `memo`
// the finished answers, so shared dependencies are walked once.
std::uint64_t depth(const TaskId& id, const std::map<TaskId, std::vector<TaskId>>& dependencies,
                    std::map<TaskId, std::uint64_t>& memo, std::set<TaskId>& path) {
    if (auto it = memo.find(id); it != memo.end()) return it->second;
    if (path.contains(id)) return 0;
    auto entries = dependencies.find(id);
    if (entries == dependencies.end() || entries->second.empty()) {
        memo[id] = 0;
        return 0;
    }
    path.insert(id);
    std::uint64_t deepest = 0;
    for (const auto& dep : entries->second) {
        // A dependency already on the path yields 0 for this step.
        std::uint64_t d = path.contains(dep) ? 0 : depth(dep, dependencies, memo, path);
        deepest = std::max(deepest, d);
    }
    // Taken off again so that a task reached by two separate branches is not mistaken for a cycle.
    path.erase(id);
    memo[id] = deepest + 1;
    return deepest + 1;
}

std::optional<Node> prune(Node node, const Keep& keep) {
    // Suggested rows pass the filter unasked, but they do not save their parent: only a surviving
    // task below counts for that. A failing task with nothing but suggestions under it goes, and
    // they go with it.
    if (std::holds_alternative<SuggestedRow>(node.kind)) return node;
    std::vector<Node> kept;
    bool task_child = false;
    for (auto& child : node.children) {
        if (auto survivor = prune(std::move(child), keep)) {
            if (std::holds_alternative<TaskRow>(survivor->kind)) task_child = true;
            kept.push_back(std::move(*survivor));
        }
    }
    node.children = std::move(kept);
    auto& row = std::get<TaskRow>(node.kind);
    if (keep(row.card)) {
        row.context = false;
        return node;
    }
    if (!task_child) return std::nullopt;
    row.context = true;
    return node;
}

// Walks depth first and writes each node before its children. The nodes' contents are moved into
// the rows, so `nodes` is spent afterwards.
void flatten(std::vector<Node>& nodes, std::uint64_t depth, const std::vector<bool>& prefix,
             std::vector<TreeRow>& rows) {
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        auto& node = nodes[i];
        bool last = i + 1 == nodes.size();
        rows.push_back(TreeRow{prefix, std::move(node.kind), depth, last, !node.children.empty()});
        std::vector<bool> next = prefix;
        // Each entry says whether the line of that ancestor continues past this row. Top-level
        // nodes add none, so rows at depth 1 have an empty prefix, and rows below a depth 1 node
        // that has a later sibling get {true}.
        if (depth > 0) next.push_back(!last);
        flatten(node.children, depth + 1, next, rows);
    }
}

TaskTree build(std::span<const Task> tasks, const Cards& cards, const Keep& keep) {
    Builder b(cards);
    struct Keyed {
        const Task* task;
        models::Priority effective;
        int rank;
    };
    auto effective = effective_priorities(tasks);
    std::vector<Keyed> keyed;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        const auto& task = tasks[i];
        // A task without a card gets no row, but it still took part in the effective priorities
        // above and still counts when finished ids are collected below.
        if (!cards.contains(task.id)) continue;
        keyed.push_back({&task, effective[i], stage_rank(task.stage)});
    }
    // The older task goes first when priority and rank are equal; the stable sort leaves full ties
    // in the order they were given.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.effective != b.effective) return a.effective > b.effective;
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.task->created_at < b.task->created_at;
    });
    for (const auto& k : keyed) {
        b.position[k.task->id] = b.order.size();
        b.order.push_back(k.task);
    }

    // A dependency is finished when some task of that id is Done or Cancelled.
    std::unordered_set<TaskId> finished;
    for (const auto& task : tasks)
        if (is_finished(task.stage)) finished.insert(task.id);
    for (const Task* task : b.order) {
        std::vector<std::size_t> at;
        for (const auto& id : task->dependencies) {
            if (finished.contains(id)) continue;
            if (auto it = b.position.find(id); it != b.position.end()) at.push_back(it->second);
        }
        // Sorting the positions puts the dependencies in tree order and brings repeats together,
        // which `unique` needs to remove them.
        std::sort(at.begin(), at.end());
        at.erase(std::unique(at.begin(), at.end()), at.end());
        auto& entries = b.dependencies[task->id];
        for (auto i : at) entries.push_back(b.order[i]->id);
    }

    std::map<TaskId, std::uint64_t> memo;
    std::set<TaskId> path;
    // Fills `memo` for every task in the tree, so `depth_of` can use `at` from here on.
    for (const Task* task : b.order) depth(task->id, b.dependencies, memo, path);
    auto depth_of = [&](const TaskId& id) { return memo.at(id); };

    for (const Task* task : b.order) {
        const auto& entries = b.dependencies[task->id];
        if (entries.empty()) continue;
        // The deepest dependency becomes the parent. The strict comparison keeps the earlier one
        // on a tie: depths 1, 2, 2 choose the second entry.
        const TaskId* best = &entries.front();
        for (const auto& e : entries)
            if (depth_of(e) > depth_of(*best)) best = &e;
        b.parent[task->id] = *best;
        b.children[*best].push_back(task->id);
    }

    // The deepest of a set of in-tree ids, ties to the first in tree order.
    auto deepest = [&](const std::vector<TaskId>& ids) -> std::optional<TaskId> {
        std::vector<std::size_t> at;
        for (const auto& id : ids)
            if (auto it = b.position.find(id);
                it != b.position.end() && b.order[it->second]->stage != TaskStage::Done)
                at.push_back(it->second);
        if (at.empty()) return std::nullopt;
        std::sort(at.begin(), at.end());
        std::size_t best = at.front();
        for (auto i : at)
            if (depth_of(b.order[i]->id) > depth_of(b.order[best]->id)) best = i;
        return b.order[best]->id;
    };

    // Suggestions name other tasks by id; find them by key rather than scanning the list per name.
    std::map<TaskId, const Task*> by_id;
    for (const auto& task : tasks) by_id.emplace(task.id, &task);
    const tolvane::display::FindTask find = [&by_id](const TaskId& id) -> const Task* {
        auto it = by_id.find(id);
        return it == by_id.end() ? nullptr : it->second;
    };

    for (const Task* task : b.order) {
        std::uint64_t number = 0;
        for (const auto& suggestion : task->suggestions) {
            // Counted before closed suggestions are skipped, so a number stays tied to the
            // suggestion's place in the task's full list.
            ++number;
            if (!suggestion.is_open()) continue;
            SuggestionRef ref{task->title, tolvane::display::describe_suggestion(suggestion.change, find),
                              suggestion.reason, task->id, number};
            const auto& change = suggestion.change.value;
            if (const auto* created = std::get_if<models::SuggestNewTask>(&change)) {
                Node node{{}, SuggestedRow{ref, NewGhost{created->title, created->priority}, true}};
                if (created->blocks_this)
                    node.children.push_back(Node{{}, SuggestedRow{ref, existing(*task), false}});
                // The new task goes under the deepest task it would wait on; if none qualifies, it
                // follows the tree of the task that suggested it.
                if (auto target = deepest(created->dependencies)) {
                    b.under[*target].push_back(std::move(node));
                } else {
                    b.after[task->id].push_back(std::move(node));
                }
            } else if (const auto* update = std::get_if<models::SuggestUpdate>(&change)) {
                if (!update->dependencies) continue;
                const auto& now = task->dependencies;
                const auto& wanted = *update->dependencies;
                // Each dependency the update would add gets a row for this task beneath it. One
                // outside the tree is passed over, as no visit would ever collect its row.
                for (const auto& id : wanted) {
                    if (std::find(now.begin(), now.end(), id) != now.end() || !b.in_tree(id)) continue;
                    b.under[id].push_back(Node{{}, SuggestedRow{ref, existing(*task), true}});
                }
                for (const auto& id : now) {
                    if (std::find(wanted.begin(), wanted.end(), id) != wanted.end()) continue;
                    b.links.insert_or_assign({id, task->id}, ref);
                }
            } else if (const auto* waits = std::get_if<models::SuggestWaitsOn>(&change)) {
                if (b.in_tree(waits->task))
                    b.under[waits->task].push_back(Node{{}, SuggestedRow{ref, existing(*task), true}});
            } else if (const auto* stops = std::get_if<models::SuggestStopsWaitingOn>(&change)) {
                b.links.insert_or_assign({stops->task, task->id}, ref);
            } else if (const auto* dependent = std::get_if<models::SuggestDependent>(&change)) {
                // The roles are reversed here: the other task would wait on this one, so its row
                // goes under this task.
                if (b.in_tree(dependent->task))
                    b.under[task->id].push_back(
                        Node{{}, SuggestedRow{ref, existing(b.task(dependent->task)), true}});
            }
        }
    }

    std::vector<Node> top;
    for (const Task* task : b.order)
        if (!b.parent.contains(task->id)) top.push_back(b.visit(task->id, top.size()));
    // Tasks still unvisited have a parent but no way down from a top-level task, which happens
    // with a cycle. If A and B wait on each other, neither is a root; the first in tree order is
    // visited here and takes the other as its child.
    for (const Task* task : b.order)
        if (!b.visited.contains(task->id)) top.push_back(b.visit(task->id, top.size()));

    // The tasks under each top-level node, in tree order, for the rows that follow its tree.
    std::vector<std::vector<const Task*>> placed(top.size());
    for (const Task* task : b.order) placed[b.visited.at(task->id)].push_back(task);
    std::vector<Node> kept;
    for (std::size_t index = 0; index < top.size(); ++index) {
        auto survivor = prune(std::move(top[index]), keep);
        if (!survivor) continue;
        kept.push_back(std::move(*survivor));
        // These rows are added only if the tree itself survived the filter, and in tree order of
        // the tasks they belong to.
        for (const Task* task : placed[index]) {
            if (auto it = b.after.find(task->id); it != b.after.end())
                for (auto& n : it->second) kept.push_back(std::move(n));
        }
    }

    TaskTree out;
    flatten(kept, 0, {}, out.rows);
    out.total = b.order.size();
    // `shown` counts the tasks that pass the filter themselves; rows kept only as context are not
    // included.
    for (const Task* task : b.order)
        if (keep(cards.at(task->id))) ++out.shown;
    return out;
}

}  // namespace tolvane_board::tree
