#pragma once

// The prompts of the agents that judge other agents' work: a reviewer over a task's changes, run as a
// review check, and a design critic over the screens a planning agent drew, before the user sees the
// plan; and the turn that gives the critique's findings back to the planner.
//
//     review_prompt(task, view, ReviewType::Security, diff, instructions, std::nullopt, &check, false)
//     design_critique_findings(review)   // "Before the user sees your draft, ... ## What blocks ..."

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "agent/prompts/input.hpp"
#include "checks/run.hpp"
#include "models/check.hpp"
#include "models/plan.hpp"
#include "models/project.hpp"
#include "models/task.hpp"

namespace tolvane::agent::prompt {

// A review's diff is cut at this many bytes.
inline constexpr std::size_t REVIEW_DIFF_LIMIT = 100'000;

// The designs a review compares the build with, when the task's plan has designs to build.
struct ReviewDesigns {
    std::vector<std::filesystem::path> screenshots;  // one file per presented screenshot, in the same order
    std::filesystem::path designs_dir;               // the task's designs folder
};

// The reviewer's whole prompt for the task's changes `diff`, looking for what `review_type` names.
// `check` is the review check being run, when there is one; `preview` says whether the reviewer has a
// browser page on the task's servers. The diff has the project's secrets hidden and is cut to size.
std::string review_prompt(const models::Task& task, const models::Project& project,
                          models::ReviewType review_type, std::string_view diff,
                          const std::optional<Instructions>& instructions,
                          const std::optional<ReviewDesigns>& designs, const models::CheckDefinition* check,
                          bool preview);

// The design critic's whole prompt for the draft `plan` of `task`.
std::string design_critique_prompt(const models::Task& task, const models::Project& project,
                                   const models::Plan& plan, const std::filesystem::path& designs_dir);

// The turn that brings a critique's findings to the planner: what blocks first, then the rest.
std::string design_critique_findings(const checks::Review& review);

}  // namespace tolvane::agent::prompt
