#pragma once

#include <string_view>

#include "models/task.hpp"

// A plan whose design critique is still due isn't approved yet: approved before it, the plan would go to
// its build as if its designs had been looked at. Once the plan job failed without the critique (it
// couldn't be done), the failure says so, and the plan may be approved as it is.
namespace tolvane::models {

inline constexpr std::string_view CRITIQUE_DUE =
    "the plan's designs aren't critiqued yet: approve it once their critique is in";

inline bool approval_held(const Task& task) {
    return task.critique_due && !(task.agent_failure && task.agent_failure->stage == TaskStage::Planning);
}

}  // namespace tolvane::models
