#pragma once
// The servers of a project as the main view lists them: the ones running in its tasks' worktrees, one
// group per task, in the order the store lists the tasks.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "models/ids.hpp"
#include "models/task.hpp"
#include "preview/servers/host.hpp"

namespace tolvane_board::board::project {

struct TaskServers {
    tolvane::models::TaskId task;
    std::string title;
    std::optional<std::string> branch;                             // none without a worktree record
    std::vector<tolvane::preview::servers::ServerStatus> servers;  // never empty
    friend bool operator==(const TaskServers&, const TaskServers&) = default;
};

// One group for every task with at least one server running in its worktree.
std::vector<TaskServers> task_servers(std::span<const tolvane::models::Task> tasks,
                                      const tolvane::preview::servers::ServerHost& host);

}  // namespace tolvane_board::board::project
