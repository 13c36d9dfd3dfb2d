#include "review/order.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <tuple>

namespace tolvane_board::suggestions {

namespace {

using snapshot::SuggestionView;
using tolvane::models::TaskStage;

struct Node {
    RelatedRow row;
    std::vector<Node> children = {};
};

template <class C>
const C* change_of(const SuggestionView& s) {
    return std::get_if<C>(&s.change);
}

std::optional<Node> new_task_row(const SuggestionView& s) {
    const auto* added = change_of<snapshot::NewTaskChange>(s);
    if (!added) return std::nullopt;
    RelatedRow row{added->title, added->description, s.number};
    row.kind = RelatedRow::Kind::NewTask;
    row.priority = added->priority;
    if (s.decision == snapshot::ACCEPTED && s.created) row.stage = s.created->stage;
    return Node{std::move(row)};
}

// The task a link suggestion names: waits on, stops waiting on.
const snapshot::RelatedTask* linked(const SuggestionView& s) {
    if (const auto* w = change_of<snapshot::WaitsOnChange>(s)) return &w->task;
    if (const auto* w = change_of<snapshot::StopsWaitingOnChange>(s)) return &w->task;
    return nullptr;
}

Node existing(const snapshot::RelatedTask& task, std::optional<std::uint64_t> suggestion, bool struck) {
    RelatedRow row{task.title, std::nullopt, suggestion};
    row.struck = struck;
    row.stage = task.stage;
    return Node{std::move(row)};
}

void lay_out(const Node& node, std::size_t depth, std::vector<bool> rails, bool has_next,
             std::vector<RelatedRow>& rows) {
    RelatedRow row = node.row;
    row.rails = rails;
    row.depth = depth;
    row.has_next = has_next;
    row.has_children = !node.children.empty();
    rows.push_back(std::move(row));
    auto below = rails;
    if (depth != 0) below.push_back(has_next);
    for (std::size_t i = 0; i < node.children.size(); ++i)
        lay_out(node.children[i], depth + 1, below, i + 1 < node.children.size(), rows);
}

}  // namespace

std::vector<RelatedRow> related_rows(const snapshot::TaskDetail& detail) {
    const auto& suggestions = detail.suggestions;
    auto by_number = [&](std::optional<std::uint64_t> n) -> const SuggestionView* {
        if (!n) return nullptr;
        auto it = std::ranges::find_if(suggestions, [&](const auto& s) { return s.number == *n; });
        return it == suggestions.end() ? nullptr : &*it;
    };

    // What this task waits on.
    std::vector<Node> upstream;
    std::vector<tolvane::models::TaskId> seen;
    for (const auto& w : detail.waits_on) {
        seen.push_back(w.id);
        auto made = std::ranges::find_if(suggestions,
                                         [&](const auto& s) { return s.created && s.created->id == w.id; });
        if (made != suggestions.end()) {
            if (auto row = new_task_row(*made)) {
                upstream.push_back(std::move(*row));
                continue;
            }
        }
        auto link = std::ranges::find_if(suggestions, [&](const auto& s) {
            const auto* task = linked(s);
            return task && task->id == w.id;
        });
        if (link == suggestions.end()) {
            upstream.push_back(existing(w, std::nullopt, false));
        } else {
            bool struck =
                change_of<snapshot::StopsWaitingOnChange>(*link) && link->decision == snapshot::UNDECIDED;
            upstream.push_back(existing(w, link->number, struck));
        }
    }
    for (const auto& s : suggestions) {
        if (const auto* added = change_of<snapshot::NewTaskChange>(s)) {
            if (added->blocks_this && !s.created) upstream.push_back(*new_task_row(s));
        } else if (const auto* task = linked(s); task && std::ranges::find(seen, task->id) == seen.end()) {
            upstream.push_back(
                existing(*task, s.number, change_of<snapshot::StopsWaitingOnChange>(s) != nullptr));
        }
    }

    // The one this task is nested under: the last that is still to be done and stays.
    std::optional<Node> parent;
    for (auto it = upstream.rbegin(); it != upstream.rend(); ++it) {
        const auto& row = it->row;
        bool alive = row.kind == RelatedRow::Kind::NewTask ||
                     (row.stage && *row.stage != TaskStage::Done && *row.stage != TaskStage::Cancelled);
        const auto* s = by_number(row.suggestion);
        bool stays =
            !s || (s->decision != snapshot::DECLINED && !change_of<snapshot::StopsWaitingOnChange>(*s));
        if (alive && !row.struck && stays) {
            parent = std::move(*it);
            upstream.erase(std::next(it).base());
            break;
        }
    }

    // What waits on this task.
    std::vector<Node> dependents;
    std::uint64_t plain = 0;
    auto dependent_of = [&](const tolvane::models::TaskId& id) -> const SuggestionView* {
        auto it = std::ranges::find_if(suggestions, [&](const auto& s) {
            const auto* d = change_of<snapshot::DependentChange>(s);
            return d && d->task.id == id;
        });
        return it == suggestions.end() ? nullptr : &*it;
    };
    for (const auto& x : detail.dependents) {
        if (const auto* s = dependent_of(x.id)) {
            dependents.push_back(existing(x, s->number, false));
        } else if (++plain <= 3) {
            dependents.push_back(existing(x, std::nullopt, false));
        }
    }
    for (const auto& s : suggestions) {
        const auto* d = change_of<snapshot::DependentChange>(s);
        if (!d) continue;
        bool listed =
            std::ranges::any_of(detail.dependents, [&](const auto& x) { return x.id == d->task.id; });
        if (!listed) dependents.push_back(existing(d->task, s.number, false));
    }
    if (plain > 3) {
        RelatedRow more{fmt::format("and {} more", plain - 3)};
        more.more = plain - 3;
        dependents.push_back(Node{std::move(more)});
    }

    RelatedRow self{detail.title};
    self.kind = RelatedRow::Kind::ThisTask;
    self.stage = detail.stage;
    Node this_task{std::move(self), std::move(dependents)};

    std::vector<Node> roots;
    if (parent) {
        parent->children.push_back(std::move(this_task));
        roots.push_back(std::move(*parent));
    } else {
        roots.push_back(std::move(this_task));
    }
    for (auto& node : upstream) roots.push_back(std::move(node));
    // New tasks that don't block this one, grouped one level under the suggestion their first "after"
    // names.
    std::vector<std::pair<std::uint64_t, Node>> groups;
    for (const auto& s : suggestions) {
        const auto* added = change_of<snapshot::NewTaskChange>(s);
        if (!added || added->blocks_this) continue;
        auto row = *new_task_row(s);
        if (!added->after.empty()) {
            auto group = std::ranges::find_if(
                groups, [&](const auto& g) { return g.first == added->after.front().first; });
            if (group != groups.end()) {
                group->second.children.push_back(std::move(row));
                continue;
            }
        }
        groups.emplace_back(s.number, std::move(row));
    }
    for (auto& [key, node] : groups) roots.push_back(std::move(node));

    std::vector<RelatedRow> rows;
    for (const auto& root : roots) lay_out(root, 0, {}, false, rows);
    return rows;
}

std::vector<std::uint64_t> field_order(const snapshot::TaskDetail& detail) {
    std::vector<std::pair<int, std::uint64_t>> keyed;
    for (const auto& s : detail.suggestions) {
        if (change_of<snapshot::NeedsDesignsChange>(s)) {
            keyed.emplace_back(4, s.number);
        } else if (const auto* update = change_of<snapshot::UpdateChange>(s)) {
            int group = update->title ? 0 : update->priority ? 1 : update->description ? 2 : 3;
            keyed.emplace_back(group, s.number);
        }
    }
    std::ranges::stable_sort(keyed);
    std::vector<std::uint64_t> out;
    for (const auto& [group, number] : keyed) out.push_back(number);
    return out;
}

std::vector<std::uint64_t> change_order(const snapshot::TaskDetail& detail) {
    auto out = field_order(detail);
    for (const auto& row : related_rows(detail))
        if (row.suggestion) out.push_back(*row.suggestion);
    return out;
}

}  // namespace tolvane_board::suggestions

namespace tolvane_board::setting_changes {

std::vector<std::uint64_t> display_order(std::span<const snapshot::SettingView> settings) {
    std::vector<std::uint64_t> out;
    for (int group = 0; group < 3; ++group)
        for (const auto& view : settings)
            if (snapshot::setting_group(view.line.kind) == group) out.push_back(view.number);
    return out;
}

}  // namespace tolvane_board::setting_changes

namespace tolvane_board::setting_keys {

std::optional<std::uint64_t> next_undecided(std::span<const std::uint64_t> order, std::size_t start,
                                            std::optional<std::uint64_t> except,
                                            std::span<const snapshot::SettingView> views) {
    auto undecided = [&](std::uint64_t number) {
        if (except == number) return false;
        auto view = std::ranges::find_if(views, [&](const auto& v) { return v.number == number; });
        return view != views.end() && view->undecided;
    };
    start = std::min(start, order.size());
    for (std::size_t i = start; i < order.size(); ++i)
        if (undecided(order[i])) return order[i];
    for (std::size_t i = 0; i < start; ++i)
        if (undecided(order[i])) return order[i];
    return std::nullopt;
}

}  // namespace tolvane_board::setting_keys
