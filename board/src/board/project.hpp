#pragma once
// The servers of a project as the main view lists them: the ones running in its tasks' worktrees, one
// group per task, in the order the store lists the tasks. The group is the view's own type.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "main_view/task_servers.hpp"
#include "models/ids.hpp"
#include "models/task.hpp"
#include "preview/servers/host.hpp"

namespace tolvane_board::board::project {

using main_view::TaskServers;

// One group for every task with at least one server running in its worktree.
std::vector<TaskServers> task_servers(std::span<const tolvane::models::Task> tasks,
                                      const tolvane::preview::servers::ServerHost& host);

}  // namespace tolvane_board::board::project
