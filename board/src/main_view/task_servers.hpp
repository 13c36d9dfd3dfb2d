#pragma once
// The servers running in a project's task worktrees as the main view lists them: one group per task.

#include <optional>
#include <string>
#include <vector>

#include "models/ids.hpp"
#include "preview/servers/state.hpp"

namespace tolvane_board::main_view {

struct TaskServers {
    tolvane::models::TaskId task;
    std::string title;
    std::optional<std::string> branch;                             // none without a worktree record
    std::vector<tolvane::preview::servers::ServerStatus> servers;  // never empty
    friend bool operator==(const TaskServers&, const TaskServers&) = default;
};

}  // namespace tolvane_board::main_view
