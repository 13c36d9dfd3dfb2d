#pragma once
// What the file browser offers for a project: its checkout on the main branch first, then the worktree of
// every task being built or merged, in the store's order.

#include <vector>

#include "browse_view/browse_view.hpp"
#include "models/project.hpp"
#include "models/task.hpp"

namespace tolvane_board::board {

std::vector<browse_view::BrowseTarget> browse_targets(const tolvane::models::Project& project,
                                                      const std::vector<tolvane::models::Task>& tasks);

}  // namespace tolvane_board::board
