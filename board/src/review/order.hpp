#pragma once
// The orders the review keys walk: a task's suggested changes as the suggestions lens lists them (its
// field rows, then the rows of the related-task tree that carry a suggestion), and a plan's proposed
// setting changes group by group as the settings lens lists them. Pure: the lenses draw from the same
// functions, so the keys' focus always moves in the order the user sees.
//
//     change_order(detail)            // [5, 2, 3, 1]: title change, description change, then the tree
//     display_order(plan.settings)    // hosts and programs, then checks, then the rest

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "snapshot/detail.hpp"

namespace tolvane_board::suggestions {

// One row of the tree of tasks around a task under triage.
struct RelatedRow {
    enum class Kind { ThisTask, ExistingTask, NewTask };
    std::string title;
    std::optional<std::string> description = {};
    std::optional<std::uint64_t> suggestion = {};  // the number of the suggestion the row carries
    std::uint64_t more = 0;                        // on the row of hidden dependents: how many
    bool struck = false;
    Kind kind = Kind::ExistingTask;
    std::optional<tolvane::models::Priority> priority = {};
    std::optional<tolvane::models::TaskStage> stage = {};
    std::vector<bool> rails = {};  // per ancestor level above the parent: a connector goes on there
    std::size_t depth = 0;
    bool has_next = false;
    bool has_children = false;
    bool operator==(const RelatedRow&) const = default;
};

// The tree's rows in display order: what this task waits on (the one it is nested under first), this
// task with the tasks that wait on it (three plain ones at most), then the new tasks triage proposes,
// grouped one level under the suggestion their first "after" names.
std::vector<RelatedRow> related_rows(const snapshot::TaskDetail& detail);

// The suggestions shown as field rows (updates and the wish for designs), by (group, number): title,
// priority, description, waits-on only, designs.
std::vector<std::uint64_t> field_order(const snapshot::TaskDetail& detail);

// The suggestion numbers in the order the lens lists them: the field rows, then the tree's rows that
// carry one. A covered suggestion has a card of its own and is in neither.
std::vector<std::uint64_t> change_order(const snapshot::TaskDetail& detail);

}  // namespace tolvane_board::suggestions

namespace tolvane_board::setting_changes {

// The setting numbers group by group (sandbox, checks, running it), each group in plan order.
std::vector<std::uint64_t> display_order(std::span<const snapshot::SettingView> settings);

}  // namespace tolvane_board::setting_changes

namespace tolvane_board::setting_keys {

// The first undecided setting number other than `except`, walking `order` from position `start` to the
// end and then from the beginning up to `start`.
std::optional<std::uint64_t> next_undecided(std::span<const std::uint64_t> order, std::size_t start,
                                            std::optional<std::uint64_t> except,
                                            std::span<const snapshot::SettingView> views);

}  // namespace tolvane_board::setting_keys
