#pragma once
// The edits the task's open triage suggestions propose to the task itself: the first new title, new
// description and new priority proposed, each only while its suggestion is still open.

#include <optional>
#include <string>

#include "snapshot/detail.hpp"

namespace tolvane_board::task_panel::suggestions {

struct ProposedEdits {
    std::optional<std::string> title = {};
    std::optional<std::string> description = {};
    std::optional<tolvane::models::Priority> priority = {};
};

ProposedEdits proposed_edits(const snapshot::TaskDetail& detail);

}  // namespace tolvane_board::task_panel::suggestions
