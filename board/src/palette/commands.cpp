#include "palette/commands.hpp"

#include <fmt/format.h>

#include "snapshot/filter.hpp"
#include "snapshot/snapshot.hpp"

namespace tolvane_board::palette {

namespace {

bool offered_in_palette(const snapshot::ActionView& view) {
    using Kind = snapshot::Action::Kind;
    if (view.disabled) return false;
    // Cancelling and starting over stay on their buttons, where their confirming form shows; the merge,
    // which finishes a task, is offered here too and asks for its second press the same way.
    auto kind = view.action.kind;
    return kind != Kind::Cancel && kind != Kind::Restart;
}

bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

std::vector<Entry> all_entries(const snapshot::BoardSnapshot& snapshot, const Armed& armed) {
    std::vector<Entry> out;
    if (const auto& detail = snapshot.detail) {
        for (const auto& view : detail->actions) {
            if (!offered_in_palette(view)) continue;
            bool confirms = view.action.kind == snapshot::Action::Kind::Merge && armed &&
                            armed->first == detail->id && armed->second.kind == view.action.kind;
            out.push_back(
                {fmt::format("{}: {}", confirms ? std::string("Confirm merge") : view.label, detail->title),
                 std::nullopt, TaskAction{view.action, detail->project, detail->id}});
        }
        out.push_back({fmt::format("Rename: {}", detail->title), std::nullopt, RenameTask{detail->id}});
        // A task's own checks are listed, and its form drawn, in the Build chapter's Code lens while
        // it builds; elsewhere the entry would open a form no view shows.
        if (detail->stage == TaskStage::Building && detail->worktree)
            out.push_back({fmt::format("Add check: {}", detail->title), std::nullopt, AddCheck{}});
    }
    if (snapshot.project) {
        out.push_back({"New task", "Ctrl N", NewTask{}});
        out.push_back({"Project settings", std::nullopt, ProjectSettings{}});
    }
    out.push_back({"New project: New from scratch", std::nullopt, NewProject{0}});
    out.push_back({"New project: Import a folder", std::nullopt, NewProject{1}});
    out.push_back({"New project: Clone a repository", std::nullopt, NewProject{2}});
    out.push_back({"Search tasks", "Ctrl F", SearchTasks{}});
    out.push_back({"Clear filters", std::nullopt, ClearFilters{}});
    out.push_back({"Set filters as default", std::nullopt, SetDefaultFilter{}});
    for (auto stage : {TaskStage::Backlog, TaskStage::Planning, TaskStage::Building, TaskStage::Merging,
                       TaskStage::Done}) {
        out.push_back(
            {fmt::format("Toggle {} tasks", tolvane::models::name(stage)), std::nullopt, ToggleStage{stage}});
    }
    out.push_back({"Toggle blocked only", std::nullopt, ToggleBlocked{true}});
    out.push_back({"Toggle unblocked only", std::nullopt, ToggleBlocked{false}});
    for (const auto& tab : snapshot.projects) {
        if (snapshot.project == tab.id) continue;
        out.push_back({fmt::format("Switch to project {}", tab.name), std::nullopt, SwitchProject{tab.id}});
    }
    return out;
}

std::vector<std::string> query_words(std::string_view query) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < query.size()) {
        while (i < query.size() && is_space(static_cast<unsigned char>(query[i]))) ++i;
        std::size_t start = i;
        while (i < query.size() && !is_space(static_cast<unsigned char>(query[i]))) ++i;
        if (i > start) words.push_back(snapshot::lower(query.substr(start, i - start)));
    }
    return words;
}

bool matching(std::string_view label, std::span<const std::string> words) {
    auto lowered = snapshot::lower(label);
    for (const auto& word : words) {
        if (lowered.find(word) == std::string::npos) return false;
    }
    return true;
}

std::vector<Entry> entries(const snapshot::BoardSnapshot& snapshot, std::string_view query,
                           const Armed& armed) {
    auto words = query_words(query);
    auto all = all_entries(snapshot, armed);
    std::erase_if(all, [&](const Entry& e) { return !matching(e.label, words); });
    return all;
}

std::size_t moved(std::size_t selected, long delta, std::size_t n) {
    if (n == 0) return selected;
    auto count = static_cast<long>(n);
    auto next = (static_cast<long>(selected % n) + delta) % count;
    if (next < 0) next += count;
    return static_cast<std::size_t>(next);
}

}  // namespace tolvane_board::palette
