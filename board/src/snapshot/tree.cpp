#include "snapshot/tree.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <utility>

#include "display.hpp"
#include "models/dependencies.hpp"

namespace tolvane_board::snapshot {

namespace deps = tolvane::models::dependencies;
namespace models = tolvane::models;

namespace {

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
    return 3;
}

bool is_finished(TaskStage stage) {
    return stage == TaskStage::Done || stage == TaskStage::Cancelled;
}

constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

// The tasks' indices by id, in one flat table probed in place: a tree asks it once or more for every
// dependency entry, and a table of nodes would cost an allocation per task to build.
class TaskIndex {
  public:
    explicit TaskIndex(std::span<const Task> tasks) : next_(tasks.size(), NONE) {
        std::size_t size = 16;
        while (size < tasks.size() * 2) size <<= 1;
        mask_ = size - 1;
        slots_.assign(size, NONE);
        keys_.resize(size);
        // From the back, so that the slot holds the first task of an id and the others follow it in order.
        for (std::size_t i = tasks.size(); i-- > 0;) {
            auto at = probe(tasks[i].id);
            if (slots_[at] != NONE) next_[i] = slots_[at];
            slots_[at] = static_cast<std::uint32_t>(i);
            keys_[at] = tasks[i].id;
        }
    }
    // The first task of the id, or NONE.
    std::uint32_t find(const TaskId& id) const { return slots_[probe(id)]; }
    // The next task of the same id, or NONE.
    std::uint32_t next(std::uint32_t i) const { return next_[i]; }

  private:
    std::size_t probe(const TaskId& id) const {
        std::size_t at = std::hash<TaskId>{}(id)&mask_;
        while (slots_[at] != NONE && keys_[at] != id) at = (at + 1) & mask_;
        return at;
    }

    std::vector<std::uint32_t> slots_;
    std::vector<TaskId> keys_;
    std::vector<std::uint32_t> next_;
    std::size_t mask_ = 0;
};

// Every task's dependency entries as the first task of each id they name (entries naming no task left
// out), found once for all the walks over them.
struct Edges {
    std::vector<std::uint32_t> start;  // task i's entries are to[start[i]] .. to[start[i + 1]]
    std::vector<std::uint32_t> to;

    Edges(std::span<const Task> tasks, const TaskIndex& index) : start(tasks.size() + 1, 0) {
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            for (const auto& dep : tasks[i].dependencies)
                if (auto j = index.find(dep); j != NONE) to.push_back(j);
            start[i + 1] = static_cast<std::uint32_t>(to.size());
        }
    }
    std::span<const std::uint32_t> of(std::size_t i) const {
        return {to.data() + start[i], to.data() + start[i + 1]};
    }
};

// For each priority, from the tasks of at least that priority that are not finished, walk down the
// dependencies: every task reached is ranked at least that high. A finished task neither raises its
// dependencies nor leads further. Linear in the tasks and their dependency entries, where asking task by
// task would walk every task's dependents again.
std::vector<Priority> effective_priorities(std::span<const Task> tasks, const TaskIndex& index,
                                           const Edges& edges) {
    std::vector<Priority> out(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) out[i] = tasks[i].priority;
    std::vector<char> reached(tasks.size());
    std::vector<std::uint32_t> stack;
    for (auto level : {Priority::Critical, Priority::High, Priority::Medium}) {
        std::fill(reached.begin(), reached.end(), 0);
        for (std::size_t i = 0; i < tasks.size(); ++i)
            if (tasks[i].priority >= level && !is_finished(tasks[i].stage)) {
                reached[i] = 1;
                stack.push_back(static_cast<std::uint32_t>(i));
            }
        while (!stack.empty()) {
            auto i = stack.back();
            stack.pop_back();
            for (auto dep : edges.of(i)) {
                for (auto j = dep; j != NONE; j = index.next(j)) {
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

}  // namespace

std::vector<Priority> effective_priorities(std::span<const Task> tasks) {
    const TaskIndex index(tasks);
    return effective_priorities(tasks, index, Edges(tasks, index));
}

namespace {

ExistingGhost existing(const Task& task) {
    return {task.id, task.title, task.stage, task.priority};
}

// The tree is worked out over positions in tree order and indices into the items, so that the lookups
// are by index and each card is copied once, into its row.
struct Builder {
    // A node: the row of the task at that position in tree order (the first items), or a suggestion's row.
    struct Item {
        std::uint32_t suggested = NONE;  // into `suggested`, for a suggestion's row
        std::vector<std::uint32_t> children = {};
    };
    Builder(std::span<const Task> all, const TaskIndex& by_id)
        : index(by_id), position(all.size(), NONE), finished(all.size(), 0) {}

    const TaskIndex& index;
    std::vector<std::uint32_t> position;  // by the first task of each id: where it stands in tree order
    std::vector<char> finished;           // by the first task of each id: some task of the id is finished
    std::vector<const Task*> order;
    std::vector<const Card*> card;      // by position
    std::vector<std::uint32_t> source;  // by position: the task's index in the build's tasks
    std::vector<std::vector<std::uint32_t>> dependencies;
    std::vector<std::uint64_t> depth;
    std::vector<char> depth_known;
    std::vector<char> on_path;
    std::vector<std::uint32_t> parent;
    std::vector<std::vector<std::uint32_t>> children;
    std::vector<std::vector<std::uint32_t>> after;  // suggestion items that follow a task's top-level tree
    std::vector<std::uint32_t> top_of;              // which top-level tree a task was placed in
    std::vector<char> shown;                        // passes the filter
    std::vector<char> context;                      // kept only for what it leads to
    std::vector<Item> items;
    std::vector<SuggestedRow> suggested;
    std::unordered_map<std::uint64_t, SuggestionRef> links;  // by parent and child position

    std::uint32_t position_of(const TaskId& id) const {
        auto i = index.find(id);
        return i == NONE ? NONE : position[i];
    }
    static std::uint64_t link_key(std::uint32_t parent, std::uint32_t child) {
        return (static_cast<std::uint64_t>(parent) << 32) | child;
    }

    // A task's depth: 0 without dependencies in the tree, else one more than its deepest; a task met again
    // on the current path counts 0 there, which cuts cycles.
    std::uint64_t depth_at(std::uint32_t at) {
        if (depth_known[at]) return depth[at];
        if (on_path[at]) return 0;
        if (dependencies[at].empty()) {
            depth_known[at] = 1;
            depth[at] = 0;
            return 0;
        }
        on_path[at] = 1;
        std::uint64_t deepest = 0;
        for (auto dep : dependencies[at]) deepest = std::max(deepest, on_path[dep] ? 0 : depth_at(dep));
        on_path[at] = 0;
        depth_known[at] = 1;
        depth[at] = deepest + 1;
        return deepest + 1;
    }

    std::uint32_t add_suggested(SuggestedRow row) {
        suggested.push_back(std::move(row));
        items.push_back(Item{static_cast<std::uint32_t>(suggested.size() - 1)});
        return static_cast<std::uint32_t>(items.size() - 1);
    }

    // Places a task and, depth first, what stands under it that is not placed yet, then the suggestion
    // rows kept for under it.
    void visit(std::uint32_t at, std::uint32_t top, std::vector<std::vector<std::uint32_t>>& under) {
        top_of[at] = top;
        for (auto child : children[at]) {
            if (top_of[child] != NONE) continue;
            visit(child, top, under);
            items[at].children.push_back(child);
        }
        for (auto item : under[at]) items[at].children.push_back(item);
    }

    // Drops the rows that neither pass the filter nor lead to a task that does; a suggestion's row stays
    // with what it holds.
    bool prune(std::uint32_t item) {
        if (item >= order.size()) return true;
        auto& kids = items[item].children;
        bool task_child = false;
        std::size_t kept = 0;
        for (auto child : kids) {
            if (!prune(child)) continue;
            if (child < order.size()) task_child = true;
            kids[kept++] = child;
        }
        kids.resize(kept);
        if (shown[item]) return true;
        if (!task_child) return false;
        context[item] = 1;
        return true;
    }

    TreeRow row_of(std::uint32_t item, std::uint64_t at_depth, bool last, const std::vector<bool>& prefix) {
        bool has_children = !items[item].children.empty();
        if (item >= order.size())
            return TreeRow{prefix, std::move(suggested[items[item].suggested]), at_depth, last, has_children};
        TaskRow row{*card[item]};
        auto up = parent[item];
        for (auto dep : dependencies[item])
            if (dep != up) row.also.push_back(card[dep]->title);
        if (up != NONE)
            if (auto link = links.find(link_key(up, item)); link != links.end()) row.link = link->second;
        row.context = context[item] != 0;
        return TreeRow{prefix, std::move(row), at_depth, last, has_children};
    }

    void flatten(const std::vector<std::uint32_t>& list, std::uint64_t at_depth, std::vector<bool>& prefix,
                 std::vector<TreeRow>& rows) {
        for (std::size_t i = 0; i < list.size(); ++i) {
            bool last = i + 1 == list.size();
            rows.push_back(row_of(list[i], at_depth, last, prefix));
            if (at_depth > 0) prefix.push_back(!last);
            flatten(items[list[i]].children, at_depth + 1, prefix, rows);
            if (at_depth > 0) prefix.pop_back();
        }
    }

    // ---- The steps of `task_tree`, in its order.

    // Puts the tasks that have cards in tree order, each id once (as its first task): by effective
    // priority, then stage, then age; an id counts finished when any of its tasks is.
    void order_tasks(std::span<const Task> tasks, const Cards& cards, const Edges& edges) {
        std::vector<const Card*> card_of(tasks.size(), nullptr);
        for (const auto& [id, c] : cards)
            if (auto i = index.find(id); i != NONE) card_of[i] = &c;
        std::vector<char> first(tasks.size(), 1);
        for (std::uint32_t i = 0; i < tasks.size(); ++i) {
            if (!first[i]) continue;
            for (auto j = i; j != NONE; j = index.next(j)) {
                if (j != i) first[j] = 0;
                if (is_finished(tasks[j].stage)) finished[i] = 1;
            }
        }

        struct Keyed {
            std::uint32_t task;
            models::Priority effective;
            int rank;
        };
        auto effective = effective_priorities(tasks, index, edges);
        std::vector<Keyed> keyed;
        keyed.reserve(tasks.size());
        for (std::uint32_t i = 0; i < tasks.size(); ++i) {
            // A task appears once, as the first of its id.
            if (!first[i] || !card_of[i]) continue;
            keyed.push_back({i, effective[i], stage_rank(tasks[i].stage)});
        }
        std::stable_sort(keyed.begin(), keyed.end(), [&tasks](const Keyed& x, const Keyed& y) {
            if (x.effective != y.effective) return x.effective > y.effective;
            if (x.rank != y.rank) return x.rank < y.rank;
            return tasks[x.task].created_at < tasks[y.task].created_at;
        });
        order.reserve(keyed.size());
        card.reserve(keyed.size());
        source.reserve(keyed.size());
        for (const auto& k : keyed) {
            position[k.task] = static_cast<std::uint32_t>(order.size());
            order.push_back(&tasks[k.task]);
            card.push_back(card_of[k.task]);
            source.push_back(k.task);
        }
    }

    // The unfinished dependencies in the tree, in tree order, once each, and each task's depth.
    void link_dependencies(const Edges& edges) {
        const auto n = order.size();
        dependencies.resize(n);
        for (std::uint32_t at = 0; at < n; ++at) {
            auto& entries = dependencies[at];
            for (auto i : edges.of(source[at])) {
                if (finished[i] || position[i] == NONE) continue;
                entries.push_back(position[i]);
            }
            std::sort(entries.begin(), entries.end());
            entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
        }
        depth.assign(n, 0);
        depth_known.assign(n, 0);
        on_path.assign(n, 0);
        for (std::uint32_t at = 0; at < n; ++at) depth_at(at);
    }

    // Each task stands under its deepest dependency, the first in tree order among equals.
    void place_under_deepest() {
        const auto n = order.size();
        parent.assign(n, NONE);
        children.resize(n);
        for (std::uint32_t at = 0; at < n; ++at) {
            const auto& entries = dependencies[at];
            if (entries.empty()) continue;
            auto best = entries.front();
            for (auto e : entries)
                if (depth[e] > depth[best]) best = e;
            parent[at] = best;
            children[best].push_back(at);
        }
    }

    // The deepest of a set of ids in the tree and not Done, ties to the first in tree order.
    std::uint32_t deepest(const std::vector<TaskId>& ids) const {
        std::uint32_t best = NONE;
        for (const auto& id : ids) {
            auto at = position_of(id);
            if (at == NONE || order[at]->stage == TaskStage::Done) continue;
            if (best == NONE || depth[at] > depth[best] || (depth[at] == depth[best] && at < best)) best = at;
        }
        return best;
    }

    // The rows of the tasks' open suggestions: each kept for under the task it would stand under, or
    // for after its task's top-level tree; a dependency a suggestion would drop marks its link. Gives
    // the rows kept for under each task.
    std::vector<std::vector<std::uint32_t>> place_suggestions(std::span<const Task> tasks) {
        const auto n = order.size();
        const tolvane::display::FindTask find = [&](const TaskId& id) -> const Task* {
            auto i = index.find(id);
            return i == NONE ? nullptr : &tasks[i];
        };
        items.resize(n);
        std::vector<std::vector<std::uint32_t>> under(n);
        after.resize(n);
        for (std::uint32_t at = 0; at < n; ++at) {
            const Task* task = order[at];
            std::uint64_t number = 0;
            for (const auto& suggestion : task->suggestions) {
                ++number;
                if (!suggestion.is_open()) continue;
                SuggestionRef ref{task->title, tolvane::display::describe_suggestion(suggestion.change, find),
                                  suggestion.reason, task->id, number};
                const auto& change = suggestion.change.value;
                if (const auto* created = std::get_if<models::SuggestNewTask>(&change)) {
                    auto item =
                        add_suggested(SuggestedRow{ref, NewGhost{created->title, created->priority}, true});
                    if (created->blocks_this) {
                        auto blocked = add_suggested(SuggestedRow{ref, existing(*task), false});
                        items[item].children.push_back(blocked);
                    }
                    if (auto target = deepest(created->dependencies); target != NONE) {
                        under[target].push_back(item);
                    } else {
                        after[at].push_back(item);
                    }
                } else if (const auto* update = std::get_if<models::SuggestUpdate>(&change)) {
                    if (!update->dependencies) continue;
                    const auto& now = task->dependencies;
                    const auto& wanted = *update->dependencies;
                    for (const auto& id : wanted) {
                        if (std::find(now.begin(), now.end(), id) != now.end()) continue;
                        if (auto target = position_of(id); target != NONE)
                            under[target].push_back(add_suggested(SuggestedRow{ref, existing(*task), true}));
                    }
                    for (const auto& id : now) {
                        if (std::find(wanted.begin(), wanted.end(), id) != wanted.end()) continue;
                        if (auto from = position_of(id); from != NONE)
                            links.insert_or_assign(link_key(from, at), ref);
                    }
                } else if (const auto* waits = std::get_if<models::SuggestWaitsOn>(&change)) {
                    if (auto target = position_of(waits->task); target != NONE)
                        under[target].push_back(add_suggested(SuggestedRow{ref, existing(*task), true}));
                } else if (const auto* stops = std::get_if<models::SuggestStopsWaitingOn>(&change)) {
                    if (auto from = position_of(stops->task); from != NONE)
                        links.insert_or_assign(link_key(from, at), ref);
                } else if (const auto* dependent = std::get_if<models::SuggestDependent>(&change)) {
                    if (auto other = position_of(dependent->task); other != NONE)
                        under[at].push_back(add_suggested(SuggestedRow{ref, existing(*order[other]), true}));
                }
            }
        }
        return under;
    }

    // The top level: the tasks without a parent, then any left over, which only a cycle leaves; each
    // placed with what stands under it.
    std::vector<std::uint32_t> place_top_level(std::vector<std::vector<std::uint32_t>>& under) {
        const auto n = order.size();
        top_of.assign(n, NONE);
        std::vector<std::uint32_t> top;
        for (std::uint32_t at = 0; at < n; ++at)
            if (parent[at] == NONE) {
                visit(at, static_cast<std::uint32_t>(top.size()), under);
                top.push_back(at);
            }
        for (std::uint32_t at = 0; at < n; ++at)
            if (top_of[at] == NONE) {
                visit(at, static_cast<std::uint32_t>(top.size()), under);
                top.push_back(at);
            }
        return top;
    }

    // Marks the tasks that pass the filter; gives how many do.
    std::uint64_t filter(const Keep& keep) {
        const auto n = order.size();
        shown.resize(n);
        context.assign(n, 0);
        std::uint64_t count = 0;
        for (std::uint32_t at = 0; at < n; ++at) {
            shown[at] = keep(*card[at]) ? 1 : 0;
            count += shown[at];
        }
        return count;
    }

    // The rows: each top-level tree that keeps a row after pruning, followed by the suggestion rows
    // kept for after its tasks, flattened depth first.
    std::vector<TreeRow> rows(const std::vector<std::uint32_t>& top) {
        const auto n = order.size();
        std::vector<std::vector<std::uint32_t>> placed(top.size());
        for (std::uint32_t at = 0; at < n; ++at) placed[top_of[at]].push_back(at);
        std::vector<std::uint32_t> kept;
        for (std::size_t i = 0; i < top.size(); ++i) {
            if (!prune(top[i])) continue;
            kept.push_back(top[i]);
            for (auto at : placed[i])
                for (auto item : after[at]) kept.push_back(item);
        }
        std::vector<TreeRow> out;
        out.reserve(items.size());
        std::vector<bool> prefix;
        flatten(kept, 0, prefix, out);
        return out;
    }
};

}  // namespace

TaskTree task_tree(std::span<const Task> tasks, const Cards& cards, const Keep& keep) {
    const TaskIndex index(tasks);
    const Edges edges(tasks, index);
    Builder b(tasks, index);
    b.order_tasks(tasks, cards, edges);
    b.link_dependencies(edges);
    b.place_under_deepest();
    auto under = b.place_suggestions(tasks);
    auto top = b.place_top_level(under);
    TaskTree out;
    out.total = b.order.size();
    out.shown = b.filter(keep);
    out.rows = b.rows(top);
    return out;
}

}  // namespace tolvane_board::snapshot
