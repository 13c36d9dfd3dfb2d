#pragma once
// Two read-only summaries of a task's setting changes, grouped as the settings lens groups them.
//
// `build_groups(detail)` is the build progress panel's "Setting changes" section: for each change the
// user chose to apply, whether it waits for its code, was applied (with, for a check, how that check now
// fares) or was dropped; the changes the user approved while the build ran; which were left out; and which
// met a project setting that had changed since. Nothing when the plan has no changes and nothing was
// approved during the build.
//
//     if (auto section = task_panel::setting_changes::build_groups(detail)) panel.child(std::move(*section));
//
// `merge_list(detail)` is drawn in the Merge chapter after the merge steps: what merging carries into the
// project, and the planned changes dropped with the user's agreement. Neither has presses.

#include <optional>

#include "panel_blocks/blocks.hpp"
#include "snapshot/detail.hpp"

namespace tolvane_board::task_panel::setting_changes {

// A group's heading inside these summaries: its icon, its title, then `trailing` when given.
ui::Div group_heading(int group, std::optional<ui::AnyElement> trailing = std::nullopt);

// "waits for its code", "to apply", "dropped: {}", "applied {}", "applied {} · {}" (the check's status).
struct Standing {
    std::string text;
    ui::Color colour;
};
Standing standing_of(const snapshot::SettingView& view, const snapshot::TaskDetail& detail);

std::optional<ui::AnyElement> build_groups(const snapshot::TaskDetail& detail);
std::optional<ui::AnyElement> merge_list(const snapshot::TaskDetail& detail);

}  // namespace tolvane_board::task_panel::setting_changes
